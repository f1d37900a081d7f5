// Fuzzes one reader of saved blocks (chosen by VARN_READER at build time): whatever the bytes,
// it returns blocks of 501 codes or an error with a reason, within bounded memory.
#include "BlockFiles.h"
#include "SampleWav.h"
#include "SigrokSession.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const BlockRead read = VARN_READER(bytes);
    if (const auto* error = std::get_if<ReadError>(&read)) {
        if (error->reason.isEmpty())
            std::abort();
    } else if (std::get<BlockList>(read).empty()) {
        std::abort();
    }
    return 0;
}
