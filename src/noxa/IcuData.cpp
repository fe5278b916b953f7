#include "noxa/IcuData.h"

#include <dlfcn.h>

#include <cstdint>

#include <unicode/udata.h>
#include <unicode/utypes.h>

// The layout of an ICU data package ("CmnD"): a header of `headerSize` bytes (padded to 32), then
// the number of items and their table.
struct EmptyIcuPackage {
    std::uint16_t headerSize;
    std::uint8_t magic1;
    std::uint8_t magic2;
    UDataInfo info;
    std::uint8_t padding[8];
    std::uint32_t count;
};

// ICU's static library looks for its data under the name that libicudata defines. Linked against
// libicudata's symbol, the linker would copy all 30 MB into the helper's memory at every start;
// defined here instead, as a package with nothing in it, the name stays the helper's own and the
// real data are found in libicudata by `attachIcuData`. ICU consults this package only for what
// the real one lacks, and finds nothing, as it would have.
extern "C" const EmptyIcuPackage U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     sizeof(UChar),
     0,
     {'C', 'm', 'n', 'D'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
};

// The entry point's name as text ("icudt72_dat"), for looking it up.
#define NOXA_NAME_OF(symbol) NOXA_TEXT_OF(symbol)
#define NOXA_TEXT_OF(symbol) #symbol

namespace noxa {

void attachIcuData() {
    // The next definition after the helper's own is libicudata's, loaded with the helper. Should
    // it be missing, ICU works on without data, as it does when its data cannot be found.
    const void* data = ::dlsym(RTLD_NEXT, NOXA_NAME_OF(U_ICUDATA_ENTRY_POINT));
    if (data == nullptr)
        return;
    UErrorCode status = U_ZERO_ERROR;
    ::udata_setCommonData(data, &status);
}

}  // namespace noxa
