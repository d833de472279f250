// Policy keys are Windows's: natively there are none.
#include "wshost/config/settings_policy.h"

namespace zelkapp {
namespace wshost {

std::vector<policy_value> read_policy_values(const std::wstring&) { return {}; }

}  // namespace wshost
}  // namespace zelkapp
