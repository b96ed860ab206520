#pragma once
// The drive service's and the mail sign-in server's answers as the drive link reads them. Each reads as an object
// (unknown members skipped, a member given twice refused) or as an array in member order.

#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/core/drive.hpp"

namespace quillpost::core::drive {

struct NodePage {
    std::vector<contracts::DriveNode> nodes;
    std::optional<std::string> next_page_token;
};
QUILLPOST_RECORD(NodePage, (nodes, next_page_token))

struct RecentFolders {
    std::vector<contracts::DriveRecentFolder> folders;
};
QUILLPOST_RECORD(RecentFolders, (folders))

struct ShareResponse {
    std::optional<std::string> link_url;
};
QUILLPOST_RECORD(ShareResponse, (link_url))

struct ShareRequest {
    std::string kind = "link";
    std::int64_t valid_for_days = 0;
};
QUILLPOST_RECORD(ShareRequest, (kind, valid_for_days))

struct ImportResponse {
    bool duplicate = false;
    contracts::DriveNode node;
};
QUILLPOST_RECORD(ImportResponse, (duplicate, node))

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
};
QUILLPOST_RECORD(TokenResponse, (access_token, refresh_token))

struct ExchangeResponse {
    std::string token;
    std::string expires_at;  // RFC 3339
    contracts::ExchangeUser user;
};
QUILLPOST_RECORD(ExchangeResponse, (token, expires_at, user))

struct ExchangeRequest {
    std::string client = "quillpost";
    std::string device_name = "Quillpost";
    std::string issuer;
    std::string platform;
};
QUILLPOST_RECORD(ExchangeRequest, (client, device_name, issuer, platform))

}  // namespace quillpost::core::drive
