/*
 * Adds private Python hooks to two model classes, with the overload chosen by the class being
 * bound. For BM25T, one hook reads log sums from given starting values and the other sets term
 * frequencies from sums passed back in; for BM25F, a property reads and writes the field document
 * frequencies.
 */
#include "binding/ShardHooks.hpp"

#include <utility>

#include "binding/Casters.hpp"
#include "binding/Locking.hpp"
#include "binding/ModelFiles.hpp"
#include "binding/files/MemberCodec.hpp"

namespace lexoran::binding {

using namespace pybind11::literals;

void def_shard_hooks(ModelClass<model::BM25T>& cls) {
    using model::BM25T;
    cls.def(
        "_log_sums",
        [](const BM25T& self, double b, const core::TermDoubles& starts) {
            // Sums and vocabulary are taken under one read lock, so they belong together; the
            // Python objects are built from the pair after the lock is given back.
            auto sums = read_locked(self, [&] { return std::make_pair(self.log_sums(b, starts), self.vocabulary()); });
            return files::codec::to_python(sums.first, sums.second);
        },
        "b"_a, "starts"_a);
    cls.def(
        "_set_tf_from_log_sums",
        [](BM25T& self, double k, double b, double eps, std::uint32_t max_iter, const core::TermDoubles& sums) {
            write_locked(self, [&] { self.set_tf_from_log_sums({k, b, eps, max_iter}, sums); });
        },
        "k"_a, "b"_a, "eps"_a, "max_iter"_a, "sums"_a);
}

void def_shard_hooks(ModelClass<model::BM25F>& cls) {
    using model::BM25F;
    cls.def_property("_field_df",
                     term_reader<BM25F>([](const BM25F& s) -> auto& { return s.field_df(); }),
                     writer(&BM25F::set_field_df));
}

}  // namespace lexoran::binding
