// The catalogue store as the localized tools see it; kept as its own level so that a
// product can refine where its language directory lies (TeskLocalize does).
#pragma once

#include "cmsbase/cmsioobjmsg.h"

class CMSioObjLocalize : public CMSioObjMsg {
 public:
  CMSioObjLocalize() = default;
  ~CMSioObjLocalize() override;
};
