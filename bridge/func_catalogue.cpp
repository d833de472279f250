#include "bridge/func_catalogue.h"

namespace zelkapp {

catalogue_map func_catalogue;

}  // namespace zelkapp
