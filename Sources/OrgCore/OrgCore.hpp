#pragma once

// The Org document library: the typed tree (OrgNode and the records of its
// 55 kinds, OrgDocument), its errors (OrgError), its JSON value and tree
// form (OrgJSON, toJSON / fromJSON), and the parser's entry points
// (parseOrgDocument, parseOrg). Headers under a detail/ folder are the
// library's own.

#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Tree/OrgAffiliated.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgEnums.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"
#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Tree/OrgNodeKind.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"
#include "OrgCore/Tree/OrgSpan.hpp"
#include "OrgCore/Tree/OrgTimestamp.hpp"
