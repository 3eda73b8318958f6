#pragma once
// A modal seam for tests: records every box and question, answers the save
// dialog and the questions from queues (or leaves the save dialog to the
// real one). Installs itself for its lifetime.

#include "toolkit/modal.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace testsupport {

class RecordingModal : public ui::ModalSeam {
public:
    RecordingModal() : m_real(ui::modal()) { ui::setModalSeam(this); }
    ~RecordingModal() override { ui::setModalSeam(nullptr); }

    void showMessage(const ui::MessageBox& box) override
    {
        boxes.push_back(box);
        if (onMessage)
            onMessage(box);
    }

    // Each answer is a choice in the same dialog until one is accepted: a
    // "Nein" to the question takes the next answer, as the user choosing
    // again in the dialog that stayed open.
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest& request) override
    {
        saveRequests.push_back(request);
        if (realSaveDialog)
            return m_real.getSaveFileName(request);
        while (!saveAnswers.empty()) {
            const std::optional<QString> answer = saveAnswers.front();
            saveAnswers.pop_front();
            if (!answer)
                return std::nullopt;
            if (!request.acceptChoice || request.acceptChoice(*answer))
                return answer;
        }
        return std::nullopt;
    }

    bool askYesNo(const ui::Question& question) override
    {
        questions.push_back(question);
        if (onQuestion)
            onQuestion(question);
        if (questionAnswers.empty())
            return false;
        const bool yes = questionAnswers.front();
        questionAnswers.pop_front();
        return yes;
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto& b : boxes)
            out << b.text;
        return out;
    }
    void clear() { boxes.clear(); saveRequests.clear(); questions.clear(); }

    std::vector<ui::MessageBox> boxes;
    std::vector<ui::SaveDialogRequest> saveRequests;
    std::deque<std::optional<QString>> saveAnswers;  // nullopt = cancel
    bool realSaveDialog = false;                      // the real dialog instead of saveAnswers
    std::vector<ui::Question> questions;
    std::deque<bool> questionAnswers;                 // true = "Ja"; "Nein" once they run out
    // Runs while a box is "open", e.g. to let events arrive inside it.
    std::function<void(const ui::MessageBox&)> onMessage;
    // Runs while a question is "open".
    std::function<void(const ui::Question&)> onQuestion;

private:
    ui::ModalSeam& m_real;
};

}  // namespace testsupport
