// ".phy" physics definitions: physics_LoadPhysics load, size and free through the resource
// manager's registration.
#include "fuzz_support.h"
#include "db/src/physics.h"
#include "util/src/res.h"

namespace
{
// Feeds physics text through the resource manager and its registered loader. The complete
// definition here is one seed, and the others are short texts with a single oddity each. The fuzz
// entry registers the loader once. Each run then writes a file, asks for it by path, reads two
// values, requests its size and removes it from the cache.
const char* const phy_goodFile = "PHYS 1.0\n"
                                 "# walking\n"
                                 "ACCEL X: 40.0 Y: 0.0 Z: 40.0\n"
                                 "DECEL X: 80 Y: 0 Z: 80\n"
                                 "MAX_VEL: 30\n"
                                 "JUMP_VEL: 25\n"
                                 "STEP_HEIGHT: 2.5\n"
                                 "STEP_SPEED: 10\n"
                                 "BODY_YAW_RATE: 180\n"
                                 "HEAD_YAW_RATE: 90\n"
                                 "HEAD_YAW_LOOK_BACK_RATE: 360\n"
                                 "HEAD_YAW_RETURN_RATE: 120\n"
                                 "PITCH_RATE: 90\n"
                                 "OFF_GROUND_ABILITY: 0.25\n";
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("full", std::string(phy_goodFile));
    seeds.Add("header-only", std::string("PHYS 1.0\n"));
    seeds.Add("version-1-1", std::string("PHYS 1.1\nMAX_VEL: 3\n"));
    seeds.Add("no-header", std::string("MAX_VEL: 3\n"));
    seeds.Add("accel-without-z", std::string("PHYS 1.0\nACCEL X: 1 Y: 2\n"));
    // One value is not a number and the other is beyond the range of a double.
    seeds.Add("bad-number", std::string("PHYS 1.0\nMAX_VEL: nan\nJUMP_VEL: 1e999\n"));
    seeds.Add("unknown-line", std::string("PHYS 1.0\nSPEED OF LIGHT: 3\n"));
    // The line has over 300 characters, and its number is also too large for a float.
    seeds.Add("long-line", std::string("PHYS 1.0\nMAX_VEL: ") + std::string(300, '9') + "\n");
    // The text ends in the middle of a field, without a line end.
    seeds.Add("cut-short", std::string("PHYS 1.0\nDECEL X: 1 Y"));
    // This fits a float, but multiplying it by even 1.2 overflows.
    seeds.Add("yaw-rate-3e38", std::string("PHYS 1.0\nBODY_YAW_RATE: 3e38\n"));
    seeds.Add("crlf", std::string("PHYS 1.0\r\nMAX_VEL: 3\r\n"));
    FuzzBytes zeros(40, 0);
    seeds.Add("zeros", zeros);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(2048);
        ModuleDesc d{};
        // The manager has to be running before the loader can be registered with it.
        Res_SysInitialize(t, &d);
        Res_SysStartup();
        Physics_SysInitialize(t, &d);
        Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);
        return t;
    }();
    // Every run uses the same file name, so a block left cached under it could be returned in
    // place of the new bytes.
    const std::string path = Fuzz_WriteFile("in.phy", data, size);
    // Loaded through the manager, as the game asks for it; freed again so runs do not pile up.
    const ResHandle handle = Res_GetHandle(PHYSICS_RESOURCE_TYPE, path.c_str());
    // A refused file gives no handle, and there is then nothing to release.
    if (handle)
    {
        // The resource handle is also the memory handle of the parameter block, so it can be
        // locked directly.
        auto block = reinterpret_cast<MHANDLE>(handle);
        const auto* params = static_cast<const PhysicsParams*>(s->HandleLock(block));
        // The volatile variable keeps both reads from being dropped.
        volatile float sum = params->maxVel + params->offGroundAbility;
        (void)sum;
        // The lock must be returned before the block is discarded.
        s->HandleUnlock(block);
        // The size request goes straight to the loader while the handle is still valid.
        ResRequest sizeOf{RES_OP_SIZE, path.c_str(), PHYSICS_RESOURCE_TYPE, handle, 0};
        physics_LoadPhysics(&sizeOf);
        // The order counts: the block is marked for discarding, the reference is dropped, and then
        // the purge can remove it.
        Res_SetDiscard(handle, 1);
        Res_Free(handle);
        Res_PurgeAll(); // a block still cached goes through the loader's free
    }
    return 0;
}
