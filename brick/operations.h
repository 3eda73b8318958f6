#pragma once
// The brick operations behind the window's handlers: connect, upload of the
// logging program, its transfer result, and the download of the brick's log
// into the grid. Each takes the controls it touches; the window's handlers
// only pass them on.

#include "SPIRITLib_TLB.h"
#include "measure/measurement.h"

#include <QString>
#include <cstdint>

class TIntEdit;
class TSpinEdit;
class TComboBox;
class TRadioGroup;
class TStringGrid;
class TStatusBar;
class TButton;

namespace brick {

struct Controls {
    TSpirit& Spirit1;
    ole::Variant& DatalogReply;
    TIntEdit& MemSizeEdit;
    TIntEdit& TimeEdit;
    TStringGrid& StringGrid1;
    TComboBox& Sensortypbox;
    TComboBox& SensormodeBox;
    TComboBox& SensorInputBox;
    TSpinEdit& FlankeSpinEdit;
    TSpinEdit& PgrSpinEdit;
    TRadioGroup& RadioGroup1;
    TButton& ConnectBtn;
    TButton& PgrBtn;
    TButton& GetDataBtn;
    TStatusBar& StatusBar1;
};

// The one-line credit text of status panel 2.
QString creditText();

// Opens the link, checks the brick, learns the log size, prepares the window.
void connect(const Controls& c);
// Asks the brick for its log's count and, when the log may hold values
// this Quorvel has not kept, whether to go on; then issues the logging
// program's call sequence, and remembers the settings it passed for the
// transfer's result.
void upload(const Controls& c);
// Shows the result of the program's transfer to the brick in status panel 1;
// a success keeps the settings of the upload's program (measure/state.h).
void transferDone(TSpirit& spirit, TStatusBar& statusBar, std::int16_t errorCode);
// The question before an upload that would erase `count` values.
QString unkeptValuesQuestion(int count);
// The text of status panel 1 for a failed transfer.
QString transferErrorText(std::int16_t errorCode);
// Reads the brick's log entry by entry into the grid, processing pending
// messages after each row, and keeps the records in a file of their own as
// they come (measure/keptfile.h), with the last transfer's settings beside
// it when they fit the log.
void downloadLogToGrid(const Controls& c);

}  // namespace brick
