/*
 * Only the destructor is defined; this level adds no behaviour.
 */
#include "cmsbase/cmsioobjlocalize.h"

CMSioObjLocalize::~CMSioObjLocalize() = default;
