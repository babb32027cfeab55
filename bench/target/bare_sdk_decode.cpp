// Benchmark-only target code: the SDK's one-call decoder with nothing of ours
// around it, on the same static words and workspace as the decode step.
#include "static_data.h"

#include <LzmaDec.h>

namespace {

void* workspace_alloc(void*, size_t) { return stack_top; }
void workspace_free(void*, void*) {}

} // namespace

// SZ_OK (0) on success. The header's five property bytes precede the cursor.
extern "C" int bare_sdk_decode()
{
    ISzAlloc alloc{workspace_alloc, workspace_free};
    SizeT out_len = kernel_size, in_len = payload_remaining;
    ELzmaStatus status;
    return LzmaDecode(kernel_destination, &out_len, payload_cursor, &in_len, payload_cursor - 13, LZMA_PROPS_SIZE,
                      LZMA_FINISH_ANY, &status, &alloc);
}
