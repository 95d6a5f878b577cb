#include "platform/ftp_client.h"

// Placeholder until this part is built.

