// The dialog script a headless run reads (DUSTREL_DIALOG_SCRIPT): its lines, carried out on a
// dialog with every kind of control until the script and the dialog are gone.
#include "fuzz_support.h"
#include "host/host_dialog.h"
#include "host/host_msgbox.h"
#include "host/host_window.h"

namespace
{
constexpr HostDlgItemTemplate fuzz_items[] = {
    {HostCtlKind::RadioButton, 10, "One", 4, 4, 40, 10, 0},
    {HostCtlKind::RadioButton, 11, "Two", 48, 4, 40, 10, 0},
    {HostCtlKind::CheckBox, 20, "Check", 4, 16, 60, 10, 0},
    {HostCtlKind::ListBox, 30, "", 4, 30, 80, 40,
     HOST_CTL_SORTED | HOST_CTL_NOTIFY | HOST_CTL_VSCROLL},
    {HostCtlKind::ComboBox, 40, "", 90, 30, 60, 40, 0},
    {HostCtlKind::Edit, 50, "", 90, 16, 60, 12, 0},
    {HostCtlKind::Slider, 60, "", 90, 74, 60, 10, 0},
    {HostCtlKind::IconBox, 70, "", 4, 74, 10, 10, 0},
    {HostCtlKind::DefButton, 1, "OK", 100, 86, 40, 12, 0},
    {HostCtlKind::Button, 2, "Cancel", 50, 86, 40, 12, 0}};
constexpr HostDlgTemplate fuzz_template = {"FUZZ", "Fuzz", 160, 100, fuzz_items, 10};

intptr_t fuzz_Proc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message == HOST_DLG_COMMAND && ((wParam & 0xFFFF) == 1 || (wParam & 0xFFFF) == 2))
        Host_DlgDestroy(dialog);
    return 0;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("steps", std::string("# a comment\nselect 30  800 x  600\nindex 40 1\ncheck 20 1\n"
                                   "text 50 hello\nanswer no\nclick 10\ndump\nclick 1\n"));
    seeds.Add("faults", std::string("select 30 missing\nclick 999999999999\nindex 40 -5\n"
                                    "wait x\nbogus\n\n\nclose\n"));
    seeds.Add("long-line", std::string(2000, 'a') + "\nclick 2\n");
    seeds.Add("no-newline", std::string("click"));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One window for every input; each input's dialog is drawn in it.
    static HostWindow* parent = []
    {
        Host_SetBoxHeadless(1);
        return Host_CreateWindow("fuzz", 320, 200, false);
    }();
    const std::string path = Fuzz_WriteFile("steps.txt", data, size);
    Host_DlgScriptClear();
    Host_BoxScriptClear();
    Host_DlgScriptLoad(path.c_str());
    const HostDlgWindow dialog = Host_DlgCreate(&fuzz_template, parent, fuzz_Proc, 0);
    for (const char* t : {" 800 x  600", "b", "a"}) Host_DlgListAdd(Host_DlgItem(dialog, 30), t);
    for (const char* t : {"one", "two"}) Host_DlgListAdd(Host_DlgItem(dialog, 40), t);
    // Waits in the script are skipped: each turn takes one step, the last turns close the dialog.
    HostMessage m;
    for (int turns = 0; Host_DlgExists(dialog) && turns < 4096; ++turns) Host_DlgGetMessage(&m, 0);
    if (Host_DlgExists(dialog)) Host_DlgDestroy(dialog);
    Host_DlgScriptClear();
    Host_BoxHistoryClear();
    return 0;
}
