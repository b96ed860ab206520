#pragma once
// The check every mutation test ends with: each blob's reference count equals the rows that hold it, so nothing
// leaked a reference and nothing gave one back twice.

#include <string>

#include <gtest/gtest.h>

#include "../schema_support.hpp"

namespace quillpost::store::testing {

inline constexpr std::string_view kBlobHolders =
    "(SELECT count(*) FROM messages WHERE blob_hash=b.hash)+(SELECT count(*) FROM job_items WHERE fingerprint=b.hash)"
    "+(SELECT count(*) FROM events WHERE ical_blob_hash=b.hash)+(SELECT count(*) FROM contacts WHERE "
    "vcard_blob_hash=b.hash)+(SELECT count(*) FROM contacts WHERE photo_blob_hash=b.hash)+(SELECT count(*) FROM "
    "tasks WHERE vtodo_blob_hash=b.hash)+(SELECT count(*) FROM message_images WHERE image_blob_hash=b.hash)";

inline void expect_blob_refs_match_holders(sqlite3& db) {
    const std::string mismatches = text(
        db, "SELECT coalesce(group_concat(hex(hash)||'='||refcount||'/'||held,','),'') FROM (SELECT b.hash,b.refcount," +
                std::string(kBlobHolders) + " AS held FROM blobs b) WHERE refcount<>held");
    EXPECT_EQ(mismatches, "") << "blob references that differ from their holders (hash=count/holders)";
}

}  // namespace quillpost::store::testing
