#pragma once
// Registers the brick control in the automation layer's class registry under
// its class id {F1018E83-A196-11CF-B6FA-80D8E6F30000} and the programmatic id
// "SPIRIT.SpiritCtrl.1". Safe to call more than once.

namespace spirit {
void registerControl();
}
