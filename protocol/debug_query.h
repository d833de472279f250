// Job: the two diagnostic queries over the catalogue, "debug_query_func" and
// "debug_query_all_func".
// Owner: every call builds its own values.
// Threads: any; the catalogue is only read, so no lock.
#ifndef ZELKAPP_PROTOCOL_DEBUG_QUERY_H_
#define ZELKAPP_PROTOCOL_DEBUG_QUERY_H_

#include <json/value.h>

#include <string>

#include "bridge/func_catalogue.h"

namespace zelkapp {

// "debug_query_func" describes one catalogued method and "debug_query_all_func"
// lists them all, each answer written as styled JSON into the result text.
// Returns 1 when szFuncName is one of the two diagnostic names: the call is
// then answered, whatever came of it, and must not reach the component. The
// result text is replaced only by a whole answer ("function not exist" for a
// name the catalogue lacks) and stays as it was when the arguments are not
// usable. Returns 0, with the result untouched, for every other name.
// The answers describe the entries of catalogue.
int debug_query(const std::string& szFuncName, const Json::Value& param_arry, std::string& szRet,
                const catalogue_map& catalogue = func_catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_PROTOCOL_DEBUG_QUERY_H_
