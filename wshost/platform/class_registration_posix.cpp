// Elsewhere than on Windows there is no COM to register a class with.
#include "wshost/platform/start_facts.h"

namespace zelkapp {
namespace wshost {

class_registration find_class_registration(const std::wstring&) { return class_registration(); }

}  // namespace wshost
}  // namespace zelkapp
