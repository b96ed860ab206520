#pragma once
// The event writer behind write_event_ical, for the updater.

#include <expected>
#include <string>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/write.hpp"

namespace quillpost::ical {

// A rule the writer is given to write must take the form RFC 5545 asks for (every UNTIL in UTC beside a timed
// start); a stored rule that an edit carries over unchanged is kept as its producer wrote it, which the reader
// takes (a DATE UNTIL beside a timed start keeps that whole day), so that editing the title of such a series
// does not fail on a rule the edit never touched.
enum class RuleForm { Checked, AsStored };

[[nodiscard]] std::expected<std::string, contracts::ProviderError> write_event_text(const EventContent& content,
                                                                                    const Instant& created,
                                                                                    RuleForm rule_form);

}  // namespace quillpost::ical
