#include "bridge/invoke_by_name.h"

namespace zelkapp {

HRESULT invoke_by_name(IDispatch* object, const wide_string& name, VARIANT* args, UINT count,
                       VARIANT* result) {
  const LCID user_default = 1024;
  // OLECHAR is a UTF-16 unit too; the component only reads the name.
  LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name.c_str()))};
  DISPID dispid = 0;
  const HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, user_default, &dispid);
  if (FAILED(found)) return found;
  DISPPARAMS params = {args, nullptr, count, 0};
  return object->Invoke(dispid, IID_NULL, user_default, DISPATCH_METHOD, &params, result, nullptr,
                        nullptr);
}

}  // namespace zelkapp
