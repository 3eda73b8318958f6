#pragma once
// A modal seam for tests: records every box and question and answers the
// questions and the save dialog from queues. Installs itself for its lifetime.

#include "toolkit/modal.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace testsupport {

class RecordingModal : public ui::ModalSeam {
public:
    RecordingModal() { ui::setModalSeam(this); }
    ~RecordingModal() override { ui::setModalSeam(nullptr); }

    void showMessage(const ui::MessageBox& box) override
    {
        boxes.push_back(box);
        if (onMessage)
            onMessage(box);
    }

    bool ask(const ui::Question& question) override
    {
        questions.push_back(question);
        if (onQuestion)
            onQuestion(question);
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }

    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest& request) override
    {
        saveRequests.push_back(request);
        if (saveAnswers.empty())
            return std::nullopt;
        const bool chosen = saveAnswers.front().has_value();
        const QString path = chosen ? *saveAnswers.front() : QString();
        saveAnswers.pop_front();
        if (!chosen)
            return std::nullopt;
        return path;
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto& b : boxes)
            out << b.text;
        return out;
    }
    void clear() { boxes.clear(); saveRequests.clear(); }

    std::vector<ui::MessageBox> boxes;
    std::vector<ui::SaveDialogRequest> saveRequests;
    std::deque<std::optional<QString>> saveAnswers;  // nullopt = cancel
    std::vector<ui::Question> questions;
    std::deque<bool> answers;  // true = "Ja"; none left = "Nein"
    // Runs while a box is "open", e.g. to let events arrive inside it.
    std::function<void(const ui::MessageBox&)> onMessage;
    std::function<void(const ui::Question&)> onQuestion;
};

}  // namespace testsupport
