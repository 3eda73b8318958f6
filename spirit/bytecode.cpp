#include "bytecode.h"

namespace spirit::bytecode {
}  // namespace spirit::bytecode
