#include "support/writers.h"
