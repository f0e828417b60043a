#pragma once

// The Org document library: the typed tree (OrgNode and the records of its
// 55 kinds, OrgDocument), its errors (OrgError), and its JSON value and tree
// form (OrgJSON, toJSON / fromJSON).

#include "OrgCore/OrgAffiliated.hpp"
#include "OrgCore/OrgDocument.hpp"
#include "OrgCore/OrgEnums.hpp"
#include "OrgCore/OrgError.hpp"
#include "OrgCore/OrgJSON.hpp"
#include "OrgCore/OrgNode.hpp"
#include "OrgCore/OrgNodeKind.hpp"
#include "OrgCore/OrgRecords.hpp"
#include "OrgCore/OrgSpan.hpp"
#include "OrgCore/OrgTimestamp.hpp"
