#include "top/above.h"
