// The zip reader over any bytes: list, extract every member, look one up.
#include "fuzz/fuzz_target.h"
#include "startup/zip_reader.h"
#include "tests/support/romset_builder.h"

using test_support::zip_builder;

std::vector<fuzz::input> fuzz::seeds() {
    // The unqualified `input` resolves to fuzz::input because the body of a qualified function is
    // looked up in its namespace.
    const input data = test_support::forged_image(300, 0xcafef00d, 1);
    const std::string text = "row 1\nrow 2\nrow 3\n";
    return {
        zip_builder().add("a.bin", data, false).add("b/c.txt", {text.begin(), text.end()}).bytes(),
        zip_builder().add_folder("dir/").add("dir/x", data).comment("a comment").bytes(),
        zip_builder().add("empty", {}, true).add("one", {7}, false).bytes(),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto archive = zip_archive_parse(std::vector<uint8_t>(data, data + size));
    if (!archive) return 0;
    for (const zip_entry& entry : archive->entries) {
        if (auto bytes = zip_extract(*archive, entry)) {
            // The volatile store makes the extracted data count as used, and the empty test is
            // needed because back() on an empty vector is undefined.
            volatile uint8_t sink = bytes->empty() ? 0 : bytes->back();
            (void)sink;
        }
    }
    // The archive is moved from here, so this has to follow the extraction loop.
    const std::vector<zip_archive> archives{std::move(*archive)};
    // The name is fixed while the checksum comes from the first entry, so the two need not
    // describe the same member.
    if (!archives[0].entries.empty()) zip_find_member(archives, "a.bin", nullptr, archives[0].entries[0].crc);
    return 0;
}
