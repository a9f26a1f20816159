// The resource manager over the real main handle heap and the virtual heap: loading past the
// heap's capacity pages the least recently used cached resource out, and the next use brings
// the same bytes back.
#include <cstring>
#include <map>
#include <vector>

#include "res_fixture.h"
#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"

using namespace restest;

namespace
{
constexpr uint32_t TYPE_BLOB = FourCC_Code("BLOB");
// The heaps are globals because neither the purge callback nor the loader receives a context
// argument.
HandleHeap* vt_heap = nullptr;
VirtualHeap* vt_virtual = nullptr;
// Size of each paged-out item, keyed by its address, which is also its handle. Page-in needs it to
// allocate the block.
std::map<uintptr_t, uint32_t> vt_pagedSize;
int vt_ops[7];

// Called by the main heap when an allocation does not fit. It leads through Res_Purge back into
// vt_Loader with a page-out request, so the loader is re-entered while its own load or page-in is
// still waiting for memory. The result is the 1 or 0 of Res_Purge, not a byte count.
uint32_t vt_Purge(uint32_t bytesWanted)
{
    uint32_t released = 0;
    return static_cast<uint32_t>(Res_Purge(bytesWanted, &released));
}

int32_t vt_Loader(ResRequest* r)
{
    SystemServices* s = TestServices_Current()->get();
    ++vt_ops[r->op];
    // Two views of one handle: h holds while the resource is in the main heap, item while it is
    // paged out. Each case may use only the one that fits its op.
    MHANDLE h = reinterpret_cast<MHANDLE>(r->handle);
    auto* item = reinterpret_cast<VirtualItem*>(r->handle);
    switch (r->op)
    {
        case RES_OP_LOAD:
        {
            SysFile f = s->FileOpen(r->name, "rb");
            if (!f) return 4;
            uint32_t size = static_cast<uint32_t>(s->FileSize(r->name));
            // May page out other resources before it returns. On failure the file still has to be
            // closed.
            MHANDLE block = Memory_AllocHandle(vt_heap, size);
            if (!block)
            {
                s->FileClose(f);
                return 0;
            }
            s->FileRead(f, Memory_LockHandle(block), size);
            Memory_UnlockHandle(block);
            s->FileClose(f);
            Res_RegisterHandle(r->type, r->name, reinterpret_cast<ResHandle>(block));
            return 1;
        }
        case RES_OP_FREE:
            Memory_FreeHandle(h);
            return 1;
        case RES_OP_SIZE:
            r->result = Memory_GetHandleSize(h);
            return 1;
        case RES_OP_PAGEOUT:
        {
            // Runs inside another allocation: only the virtual heap is touched.
            uint32_t size = Memory_GetHandleSize(h);
            // Reserved before the block is touched, so a full virtual heap refuses the request and
            // leaves the resource as it was.
            VirtualItem* out = MemVirt_Alloc(vt_virtual, size);
            if (!out) return 0;
            MemVirt_Write(out, Memory_LockHandle(h), 0, size);
            Memory_UnlockHandle(h);
            // Only after the bytes have been copied and the lock released.
            Memory_FreeHandle(h);
            vt_pagedSize[reinterpret_cast<uintptr_t>(out)] = size;
            r->handle = reinterpret_cast<ResHandle>(out);
            return 1;
        }
        case RES_OP_PAGEIN:
        {
            // Throws if the handle was never paged out, which would fail the test rather than read
            // a wrong size.
            uint32_t size = vt_pagedSize.at(r->handle);
            MHANDLE block = Memory_AllocHandle(vt_heap, size);
            // The item and its size entry are still intact here, so a failed page-in loses
            // nothing.
            if (!block) return 0;
            MemVirt_Read(item, Memory_LockHandle(block), 0, size);
            Memory_UnlockHandle(block);
            MemVirt_Free(item);
            // Must come before the handle is overwritten, since the old value is the key.
            vt_pagedSize.erase(r->handle);
            r->handle = reinterpret_cast<ResHandle>(block);
            return 1;
        }
        case RES_OP_FREEVIRTUAL:
            vt_pagedSize.erase(r->handle);
            MemVirt_Free(item);
            return 1;
    }
    return 0;
}

class ResVirtualTest : public ResTest
{
  protected:
    void SetUp() override
    {
        ResTest::SetUp();
        ModuleDesc d{};
        Memory_SysInitialize(ts, &d);
        MemVirt_SysInitialize(ts, &d);
        // The heap lives inside this buffer, so the vector must not be resized while the heap is
        // in use.
        block.resize(64 * 1024 + 64);
        vt_heap = Memory_CreateHeap(block.data(), 64 * 1024, 64);
        ASSERT_NE(vt_heap, nullptr);
        // Without this link a full heap would simply fail the allocation instead of making room.
        Memory_SetPurgeFunc(vt_heap, vt_Purge);
        vt_virtual = MemVirt_Create((tmp / "VHEAP.DAT").string().c_str(), 256 * 1024, 64);
        ASSERT_NE(vt_virtual, nullptr);
        MemVirt_SetThreshold(vt_virtual, 0);
        ASSERT_EQ(Res_RegisterType(TYPE_BLOB, vt_Loader), 1);

        fs::create_directory(tmp / "blobs");
        for (int i = 0; i < 4; ++i)
        {
            std::string bytes(20000, char('a' + i));
            // Every 97th byte depends on its position and on the blob, so mixed-up or shifted
            // contents show. For blob 0, position 97 holds 97 * 3 = 291, which is cut to 35.
            for (size_t k = 0; k < bytes.size(); k += 97) bytes[k] = char(k * (i + 3));
            contents.push_back(bytes);
            WriteFile(tmp / "blobs" / ("BLOB" + std::to_string(i) + ".BIN"), bytes);
        }
        ASSERT_NE(res_FileOpen(PackFolder((tmp / "blobs").string(), "blobs.vlt").c_str()), nullptr);
    }
    // Copies the bytes out under the lock, so the result does not depend on where the block lies
    // later.
    std::string Bytes(ResHandle h, size_t n)
    {
        auto* p = static_cast<char*>(Memory_LockHandle(reinterpret_cast<MHANDLE>(h)));
        std::string out(p, n);
        Memory_UnlockHandle(reinterpret_cast<MHANDLE>(h));
        return out;
    }
    std::vector<uint8_t> block;
    std::vector<std::string> contents;
};
} // namespace

TEST_F(ResVirtualTest, LoadingPastCapacityPagesOutTheOldestAndItComesBack)
{
    ResHandle first = Res_Alloc(TYPE_BLOB, "blob0.bin");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(Bytes(first, 20000), contents[0]);
    // Unused but cached, which makes it the only candidate for the purge to come.
    Res_Free(first);
    // Three more of 20,000 bytes do not fit beside it in 64 KB: the cached one goes out.
    std::vector<ResHandle> held;
    for (int i = 1; i < 4; ++i)
    {
        ResHandle h = Res_Alloc(TYPE_BLOB, ("blob" + std::to_string(i) + ".bin").c_str());
        ASSERT_NE(h, 0u) << i;
        held.push_back(h);
    }
    // Three blobs take 60,000 of the 65,536 bytes, so the first two loads of the loop fit beside
    // the cached one. The last would bring the total to 80,000 and forces exactly one page-out.
    EXPECT_EQ(vt_ops[RES_OP_PAGEOUT], 1);
    EXPECT_EQ(vt_pagedSize.size(), 1u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(Bytes(held[i - 1], 20000), contents[i]);

    // Make room, then bring the first back: the same bytes, without reading the archive.
    Res_Free(held[0]);
    uint32_t released = 0;
    // Pages out blob 1, the only one without a user.
    EXPECT_EQ(Res_Purge(20000, &released), 1);
    ResHandle back = Res_Alloc(TYPE_BLOB, "BLOB0.BIN");
    ASSERT_NE(back, 0u);
    EXPECT_EQ(vt_ops[RES_OP_PAGEIN], 1);
    // One load for each of the four blobs; the return of blob 0 added none.
    EXPECT_EQ(vt_ops[RES_OP_LOAD], 4);
    EXPECT_EQ(Bytes(back, 20000), contents[0]);

    Res_Free(back);
    // Sends blob 0 out again to join blob 1; the two still held stay in memory. Res_FreeVirtual
    // then drops both, which must empty the size table.
    Res_PurgeAll();
    Res_FreeVirtual();
    EXPECT_TRUE(vt_pagedSize.empty());
    Memory_CheckHeap(vt_heap);
    MemVirt_Check(vt_virtual);
}
