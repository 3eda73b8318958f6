#include "tower.h"

namespace spirit::tower {
}  // namespace spirit::tower
