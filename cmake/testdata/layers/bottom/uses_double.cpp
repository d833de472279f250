#include "top/testing/double.h"
