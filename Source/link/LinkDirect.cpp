// Direct data channels between relay members. Filled in with them.

#include "link/Link.h"

void Link::serviceDirectLinks()
{
}
