// Any text as a backup carried by the hand-off: what reads as a backup object
// is written back and read again as the same object.
#include "features/subscription/data/handoff/backup_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto object = kiv::decodeBackupText(kiv::fuzz::textOf(data, size));
    if (object) {
        kiv::fuzz::check(object->is_object(), "a backup that is no object");
        const auto again = kiv::decodeBackupText(kiv::encodeBackupText(*object));
        kiv::fuzz::check(again && again->dump() == object->dump(), "backup does not read back");
    }
    // The gzip reader alone, on the raw bytes, under its cap.
    const auto inflated = kiv::gzipDecompress(kiv::fuzz::bytesOf(data, size), 1 << 20);
    kiv::fuzz::check(!inflated || inflated->size() <= (1 << 20), "inflated past the cap");
    return 0;
}
