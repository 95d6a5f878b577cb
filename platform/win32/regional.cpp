#include "platform/regional.h"

// Placeholder until this part is built.
RegionalForms CurrentRegionalForms() { return {}; }
