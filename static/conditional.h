// static/conditional.h
//
// HTTP dates and the conditional request fields of the asset service. ParseHttpDate reads a date
// in any of the three forms a client may send. EvaluatePreconditions decides, from If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range, whether a request for a
// file is answered normally, with 304 Not Modified or with 412 Precondition Failed, and whether
// its Range field is to be applied. The service never sends an entity tag, so no entity tag a
// client sends ever matches; only "*" and the modification time can. All inputs are passed in:
// nothing here reads a clock, a file or a socket.
//
// Thread safety: stateless.

#ifndef STATIC_CONDITIONAL_H_
#define STATIC_CONDITIONAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace assets {

// Seconds since the Unix epoch of an HTTP date in any of its three forms: IMF-fixdate
// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850 form "Sunday, 06-Nov-94 08:49:37 GMT"
// (years 69-99 are 1969-1999, 00-68 are 2000-2068), and the asctime form
// "Sun Nov  6 08:49:37 1994". Names are case-sensitive; the weekday is not checked against the
// date. nullopt when the text is none of them, holds an impossible date or time, or has anything
// before or after the date.
std::optional<int64_t> ParseHttpDate(std::string_view text);

// The request fields the preconditions read; each is the field's first value, empty when absent.
// The explicit initializers let a caller name only the fields a request carries.
struct ConditionalFields {
  std::string_view method = {};  // "GET", "HEAD", ...
  std::string_view if_match = {};
  std::string_view if_unmodified_since = {};
  std::string_view if_none_match = {};
  std::string_view if_modified_since = {};
  std::string_view if_range = {};
  std::string_view range = {};
};

enum class Precondition {
  kProceed,      // answer the request normally
  kNotModified,  // 304
  kFailed,       // 412
};

struct PreconditionResult {
  Precondition outcome = Precondition::kProceed;
  bool honour_range = false;  // for kProceed: whether the Range field is to be applied
};

// The preconditions of a request for a file. `modified` is the file's modification time in whole
// seconds since the epoch; `has_modified` is false when that time is zero or exactly the epoch,
// and then If-Unmodified-Since and If-Modified-Since count as absent.
PreconditionResult EvaluatePreconditions(const ConditionalFields& fields, int64_t modified,
                                         bool has_modified);

// For a directory listing, which only If-Modified-Since applies to: true means answer 304.
bool ListingNotModified(std::string_view method, std::string_view if_modified_since,
                        int64_t modified, bool has_modified);

}  // namespace assets

#endif  // STATIC_CONDITIONAL_H_
