#pragma once
// The loader's window: the file (its dialog opens in the home folder), the
// port, "Firmware laden", a progress bar with the blocks and the time left,
// "Abbrechen", and the brick's state before and after. The load runs on a
// thread of its own (LoadJob), so the window stays responsive throughout.
//
// Deleting a firmware deletes the brick's programs and data log with it, so
// the window asks first (toolkit/modal.h), naming the log's records. Closing
// it during a load asks too; a close that goes ahead cancels and the window
// stays until the load has stopped (a block at most, about two seconds),
// says in a box what the brick holds then, and closes.

#include "firmware/load_job.h"

#include <QWidget>
#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace firmware {

class FirmwareWindow : public QWidget {
    Q_OBJECT
public:
    // The file dialog, behind a seam tests answer: the parent and the folder
    // it opens in; an empty answer is a cancelled dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& folder)>;

    explicit FirmwareWindow(int port = 1, QWidget* parent = nullptr);
    ~FirmwareWindow() override;

    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    // As if the user had chosen this file: it is read and checked at once.
    void setFile(const QString& path);
    bool busy() const { return m_job.running(); }
    // Ctrl+C or SIGTERM: a running load stops between blocks and the window
    // closes, as after a close that went ahead, but without a question or a
    // box (an open one is closed as "Nein"); the message says what the brick holds.
    void interrupt();
    // After interrupt(): the sentence on the load it stopped, or empty.
    QString stoppedText() const { return m_stoppedText; }
    // The load's own signals (its outcome with the link's counters), for the benchmark.
    LoadJob& job() { return m_job; }

    // The parts, for tests and the accessibility tree (each has its objectName).
    QPushButton* loadButton() const { return m_load; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* askButton() const { return m_ask; }
    QProgressBar* progressBar() const { return m_bar; }
    QSpinBox* portBox() const { return m_port; }
    QLabel* beforeLabel() const { return m_before; }
    QLabel* afterLabel() const { return m_after; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* fileLabel() const { return m_fileInfo; }
    QLabel* timeLabel() const { return m_timeLeft; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's controls, one group each, in the order they appear.
    void addIntro(QVBoxLayout* top);
    void addFileRow(QFormLayout* form);
    void addPortRow(QFormLayout* form, int port);
    void addBrickRows(QFormLayout* form);
    void addProgress(QVBoxLayout* top);
    void addMessage(QVBoxLayout* top);
    void addButtons(QVBoxLayout* top);
    void connectControls();

    void choose();
    void checkFile();
    void portChanged();
    void ask();
    void startLoad();
    void onProgress(const Progress& p);
    void onLoaded(bool ok, const Outcome& o, const QString& text);
    void onChecked(bool ok, const BrickState& s, const QString& error);
    bool confirmDelete(const BrickState& s);
    void setBusy(bool busy);
    void closeNow(const QString& text);
    // Cancels the load under way; the window closes once it stopped.
    void stopThenClose();
    void say(const QString& text, bool bad);
    // The port's tower, searched once per click: the device field shows what it reaches.
    Result<FoundTower> searchTower();
    // The tower's device, or the reason there is none said in the message.
    std::optional<tower::TowerDevice> device();

    FileChooser m_chooser;
    LoadJob m_job;
    bool m_checkAfterLoad = false;
    bool m_fileOk = false;           // the file in the field was read and checked
    bool m_loading = false;          // a load runs (not only a check)
    bool m_brickChanged = false;     // the running load has deleted or begun a download
    bool m_closeWhenStopped = false; // a close went ahead during the load
    bool m_interrupted = false;      // by a signal: nobody need be at the window
    QString m_stoppedText;
    QLineEdit* m_file;
    QPushButton* m_choose;
    QLabel* m_fileInfo;
    QSpinBox* m_port;
    QLabel* m_device;
    QPushButton* m_ask;
    QLabel* m_before;
    QLabel* m_after;
    QProgressBar* m_bar;
    QLabel* m_step;
    QLabel* m_timeLeft;
    QLabel* m_message;
    QPushButton* m_load;
    QPushButton* m_cancel;
    QPushButton* m_close;
};

}  // namespace firmware
