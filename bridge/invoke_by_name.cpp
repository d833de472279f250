#include "bridge/invoke_by_name.h"

#include <vector>

namespace zelkapp {

HRESULT invoke_by_name(IDispatch* object, const wide_string& name, VARIANT* args, UINT count,
                       VARIANT* result) {
  const LCID user_default = 1024;
  std::vector<OLECHAR> name_buffer(name.begin(), name.end());
  name_buffer.push_back(0);
  LPOLESTR names[1] = {name_buffer.data()};
  DISPID dispid = 0;
  const HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, user_default, &dispid);
  if (FAILED(found)) return found;
  DISPPARAMS params = {args, nullptr, count, 0};
  return object->Invoke(dispid, IID_NULL, user_default, DISPATCH_METHOD, &params, result, nullptr,
                        nullptr);
}

}  // namespace zelkapp
