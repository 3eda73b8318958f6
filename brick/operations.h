#pragma once
// The brick operations behind the window's handlers: connect, upload of the
// logging program, its transfer result, and the download of the brick's log
// into the grid. Each takes the controls it touches; the window's handlers
// only pass them on.

#include "SPIRITLib_TLB.h"
#include "measurement.h"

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
// Issues the logging program's call sequence.
void upload(const Controls& c);
// Shows the result of the program's transfer to the brick in status panel 1.
void transferDone(TSpirit& spirit, TStatusBar& statusBar, std::int16_t errorCode);
// The text of status panel 1 for a failed transfer.
QString transferErrorText(std::int16_t errorCode);
// Reads the brick's log entry by entry into the grid, processing pending
// messages after each row, and keeps the records that came in a file of
// their own (measurement.h), also when the download breaks off.
void downloadLogToGrid(const Controls& c);

}  // namespace brick
