// Support code shared by the tests; the static library needs one object.
#include "test_json.h"
