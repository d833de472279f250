#include <new>

#include "bridge/argument_conversion.h"
#include "bridge/component_call.h"
#include "bridge/component_objects.h"
#include "bridge/invoke_by_name.h"
#include "bridge/unique_variant.h"

namespace zelkapp {
namespace {

// The request's UTF-8 text (which holds no NUL: argument conversion refuses
// one) becomes a BSTR; false when the string cannot be allocated.
bool store_text(const std::string& text, VARIANT& out) {
  const wide_string wide = utf8_to_wide(text);
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                             static_cast<UINT>(wide.size()));
  if (b == nullptr) return false;
  out.vt = VT_BSTR;
  out.bstrVal = b;
  return true;
}

bool store_argument(const argument_value& value, VARIANT& out) {
  switch (value.kind) {
    case argument_value::bstr:
      return store_text(value.text, out);
    case argument_value::long_value:
      out.vt = VT_I4;
      out.lVal = value.number;
      return true;
    case argument_value::short_value:
      out.vt = VT_I2;
      out.iVal = static_cast<SHORT>(value.number);
      return true;
    case argument_value::bool_value:
      out.vt = VT_BOOL;
      out.boolVal = value.flag ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
  }
  return false;
}

// The request's arguments as the method takes them, last first; false when
// one cannot take its declared type or there is no memory for it, and the
// method is then not called.
bool store_arguments(const func_info& info, const Json::Value& params, variant_array& args) {
  try {
    const std::size_t n = info.in_type.size();
    args = variant_array(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = n - 1 - i;
      argument_value value;
      if (!convert_argument(params[static_cast<Json::ArrayIndex>(j)], info.in_type[j], value) ||
          !store_argument(value, args[i])) {
        return false;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

std::string variant_to_text(VARIANT com_ret, const std::string& out_type) {
  if (out_type == "VARIANT_BOOL") return com_ret.boolVal != 0 ? "true" : "false";
  // A string is already what the change below would make of it.
  if (com_ret.vt == VT_BSTR) {
    const BSTR b = com_ret.bstrVal;
    if (b == nullptr) return std::string();
    return wide_to_utf8(b, SysStringLen(b));
  }
  unique_variant text;
  if (FAILED(VariantCopy(text.get(), &com_ret))) return std::string();
  if (FAILED(VariantChangeType(text.get(), text.get(), 0, VT_BSTR))) return std::string();
  if (text.get()->vt != VT_BSTR || text.get()->bstrVal == nullptr) return std::string();
  const BSTR b = text.get()->bstrVal;
  return wide_to_utf8(b, SysStringLen(b));
}

std::string invoke_declared_method(const std::string& name, const func_info& info,
                                   const Json::Value& params) {
  const Microsoft::WRL::ComPtr<IDispatch> object = get_component_object(info.clsid);
  if (!object) return std::string();
  const wide_string w_func = utf8_to_wide(name);

  variant_array args(0);
  if (!store_arguments(info, params, args)) return std::string();

  unique_variant pvarRet;
  const HRESULT hr = invoke_by_name(object.Get(), w_func, args.data(),
                                    static_cast<UINT>(args.size()), pvarRet.get());
  if (hr != S_OK) return std::string();
  return variant_to_text(*pvarRet, info.out_type);
}

}  // namespace zelkapp
