// The program's own start path on a machine without the brick control: the
// boxes are written to stderr instead of being shown, together with the
// number of visible windows at that moment.

#include "app/modal.h"
#include "app/startup.h"
#include "brick/SPIRITLib_TLB.h"
#include "ole/registry.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

namespace {

class StderrModal : public ui::ModalSeam {
public:
    void showMessage(const ui::MessageBox& box) override
    {
        int visible = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            visible += w->isVisible() ? 1 : 0;
        std::fprintf(stderr, "kind=%d title=%s visible=%d\n%s\n", int(box.kind), box.title.toUtf8().constData(),
                     visible, box.text.toUtf8().constData());
    }
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest&) override { return std::nullopt; }
};

// An object under the control's class id that is no control.
class NotAControl : public ole::Dispatch {
public:
    ole::DispId idOfName(const QString&, ole::Lcid) override { return 0; }
    ole::Variant invoke(ole::DispId, ole::InvokeKind, const ole::Args&, ole::Lcid) override { return {}; }
};

}  // namespace

int main(int argc, char** argv)
{
    StderrModal seam;
    ui::setModalSeam(&seam);
    return runQuorvel(argc, argv, [] {
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_NOT_A_CONTROL"))
            ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                               [] { return std::make_shared<NotAControl>(); });
    });
}
