// What the trunk takes from the collection: only the queue's merges of declared, verified commits.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace tesmo::Pannello {

// The first commit between `tronco` and `raccolta` (both commit ids) that is neither one of the queue's
// merges of a commit of `verificati` onto the collection, nor part of such a commit; "" when git could not
// tell. Nothing when every commit is accounted for.
std::optional<std::string> estraneo(const std::string& progetto, const std::string& tronco,
                                    const std::string& raccolta, const std::set<std::string>& verificati);

// The refusal's reason for estraneo's answer `commit`.
std::string percheEstraneo(const std::string& commit);

}  // namespace tesmo::Pannello
