// Placeholders for the operations of the pages that are not built yet. Each body is empty (or
// returns the neutral answer the callers expect) so that the dispatch and the callback tables are
// complete; the page's own file replaces it when that page lands.
#include <string>

#include "ui/UserInterface.h"
