// The Screen module's score lists of a network game: the overlay at the top right and the
// multi-column list over the status panel.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "util/src/display3d.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/screen_state.h"
#include "win/src/gameplay/misc.h"

namespace
{
constexpr uint32_t SCORE_OUT_OF_PLAY = LOGIC_IN_LOBBY; // a player actor that does not play
constexpr uint32_t kTeamColour[4] = {15, 4, 1, 2};
constexpr int SCORE_RED = 1, SCORE_BLUE = 2; // the match's team numbers

// What the last draw saw, kept to detect changes. values and team are indexed by client number,
// which starts at 1, hence the extra place.
struct ScoreCopies
{
    uint32_t clients;
    uint8_t order[SCREEN_SCORE_PLACES];
    int32_t outOfPlay;
    int32_t values[SCREEN_SCORE_PLACES + 1][2];
    uint32_t team[SCREEN_SCORE_PLACES + 1];
};
// The overlay and the panel list each keep their own copy, so drawing one does not hide a change
// from the other.
ScoreCopies score_overlay{}, score_panel{};

// The local client's number; 0 while a join waits for it.
uint32_t score_LocalClient()
{
    return NetLocalClient > 0 ? static_cast<uint32_t>(NetLocalClient) : 0u;
}

bool score_Team()
{
    return GameClass == 1 || GameClass == 4 || GameClass == 5;
}
bool score_Timed()
{
    return GameClass == 2 || GameClass == 3;
}
bool score_NetGame()
{
    return GameType == 4 || GameType == 5 || GameType == 6;
}

uint32_t score_TeamColour(uint32_t team)
{
    return team < 4 ? kTeamColour[team] : 15;
}

// What a player's row shows: its name, letter and colours.
struct ScoreRow
{
    char name[SCREEN_TEXT_BYTES + 64];
    int letter;
    uint32_t colour, background;
    bool local;
};

// Builds the row for a client whose actor may not exist: it then counts as out of play, with the
// letter '?' and colour 7.
ScoreRow score_Row(uint32_t client)
{
    ScoreRow row{};
    Actor* actor = screen_links.ClientActor(client);
    const char* name = Misc_GetClientName(client);
    const bool out = !actor || (actor->logicClass & SCORE_OUT_OF_PLAY);
    snprintf(row.name, sizeof(row.name), "%s%s", out ? screen_texts[2] : "", name ? name : "");
    row.letter = !actor ? '?' : GameType == 6 ? 'U' : uint8_t(actor->playerIdentity);
    uint32_t colour = 15;
    if (!actor)
        colour = 7;
    else if (score_Team())
        colour = score_TeamColour(actor->logicClass & 0xF);
    else if (score_Timed())
        colour = (actor->logicClass & 0xF) == 1 ? 4 : 15;
    row.local = client == score_LocalClient();
    // The local player's row is inverted: team 1 in a team game gives background 4 with text 15,
    // while backgrounds 7 and 15 take text 0.
    if (row.local)
    {
        row.background = colour;
        row.colour = colour == 7 || colour == 15 ? 0 : 15;
    }
    else
    {
        row.colour = colour;
        row.background = 0;
    }
    return row;
}

void score_DrawPlayer(TextContext* context, int32_t x, int32_t y, int32_t width,
                      const ScoreRow& row, uint32_t client)
{
    int32_t score = 0, seconds = 0;
    screen_links.ClientScore(client, &score, &seconds);
    context->colour = row.colour;
    context->background = row.background;
    if (score_Timed())
        screen_DrawTimedScoreRow(context, x, y, width, row.name, row.letter, score, seconds);
    else
        screen_DrawScoreRow(context, x, y, width, row.name, row.letter, score);
}

// The two team rows, the higher total first (red on a tie): their order and totals.
void score_Teams(int first[2], int32_t totals[3])
{
    totals[SCORE_RED] = screen_links.TeamTotal(SCORE_RED);
    totals[SCORE_BLUE] = screen_links.TeamTotal(SCORE_BLUE);
    const bool blueFirst = totals[SCORE_BLUE] > totals[SCORE_RED];
    first[0] = blueFirst ? SCORE_BLUE : SCORE_RED;
    first[1] = blueFirst ? SCORE_RED : SCORE_BLUE;
}

void score_DrawTeam(TextContext* context, int32_t x, int32_t y, int32_t width, int team,
                    int32_t total)
{
    context->colour = team == SCORE_RED ? 4 : 1;
    context->background = 0;
    screen_DrawScoreRow(context, x, y, width, screen_texts[team == SCORE_RED ? 0 : 1], 0, total);
}

// Counts the ranked clients whose actor is out of play. Places holding 0 are empty, and a client
// without an actor is not counted.
int32_t score_OutOfPlay(const uint8_t* order, uint32_t clients)
{
    int32_t n = 0;
    for (uint32_t i = 0; i < clients && i < uint32_t(SCREEN_SCORE_PLACES); ++i)
        if (order[i])
            if (Actor* a = screen_links.ClientActor(order[i]))
                n += (a->logicClass & SCORE_OUT_OF_PLAY) ? 1 : 0;
    return n;
}

// In a network game the rows are drawn on each call, but the border behind them is repainted only
// while screen_redraw counts down.
void score_DrawOverlay(TextContext* context, const GraphRect* screen)
{
    if (!score_NetGame()) return;
    const int32_t D = screen_digitWidth, L = screen_lineSpacing;
    const int32_t w = screen->width < 512 ? 100 : 200;
    // x is where labels end and scores begin. With a 640 wide screen at 0 and digits 8 wide, it is
    // 640 - 8 - 24 = 608, or 560 in a timed game, whose scores need more room.
    const int32_t x = screen->x + screen->width - D - (score_Timed() ? 9 * D : 3 * D);
    const uint32_t clients = std::min<uint32_t>(screen_links.ClientCount(), SCREEN_SCORE_PLACES);
    uint8_t order[SCREEN_SCORE_PLACES];
    screen_links.RankingOrder(order);
    const int32_t out = score_OutOfPlay(order, clients);
    ScoreCopies& c = score_overlay;
    // The comparison covers the whole order array, so RankingOrder must fill every place, also
    // those past clients.
    if (clients != c.clients || memcmp(order, c.order, sizeof(order)) != 0 || out != c.outOfPlay)
        screen_redraw = 2;
    c.clients = clients;
    memcpy(c.order, order, sizeof(order));
    c.outOfPlay = out;
    const int32_t bottom = screen->height * 2 / 3;
    if (screen_redraw != 0)
    {
        const GraphRect view{ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]};
        const GraphRect area{x - w, 0, screen->width - D - (x - w) + screen->x, bottom};
        Screen_DrawBorder(context->bitmap, &area, &view);
        --screen_redraw;
    }
    context->flags = (context->flags & TEXT_3D) | TEXT_BOX;
    int32_t y = L + 2;
    if (score_Team())
    {
        int first[2];
        int32_t totals[3] = {};
        score_Teams(first, totals);
        score_DrawTeam(context, x, y, w, first[0], totals[first[0]]);
        y += L + 2;
        score_DrawTeam(context, x, y, w, first[1], totals[first[1]]);
        y += L;
    }
    for (uint32_t i = 0; i < clients; ++i)
    {
        const uint32_t client = order[i];
        if (!client) continue;
        // The test asks for two row steps of L + 2 below y. With L = 12 and bottom = 320, y = 280
        // passes (308) and y = 294 fails (322); since y then stays put, the remaining players are
        // skipped too.
        if (!(y + 4 + 2 * L < bottom)) continue;
        y += L + 2;
        score_DrawPlayer(context, x, y, w, score_Row(client), client);
    }
}

// Whether the panel list must be drawn again: the clients' values changed, a player changed
// team, or the refresh time passed.
bool score_PanelChanged(uint32_t clients, const uint8_t* order, uint32_t now)
{
    ScoreCopies& c = score_panel;
    // The signed difference keeps the refresh test right when the clock wraps.
    bool changed = clients != c.clients || int32_t(now - screen_scoreRefresh) > 0;
    for (uint32_t client = 1; client <= uint32_t(SCREEN_SCORE_PLACES); ++client)
    {
        int32_t v[2] = {0, 0};
        screen_links.ClientScore(client, &v[0], &v[1]);
        // The result is gathered with |= and no early exit, so the copies are all brought up to
        // date in one call; a copy left stale would report the same change again.
        changed |= v[0] != c.values[client][0] || v[1] != c.values[client][1];
        c.values[client][0] = v[0];
        c.values[client][1] = v[1];
    }
    for (uint32_t i = 0; i < clients; ++i)
        if (Actor* a = order[i] ? screen_links.ClientActor(order[i]) : nullptr)
        {
            const uint32_t team = a->logicClass & 0xF;
            changed |= team != c.team[order[i]];
            c.team[order[i]] = team;
        }
    c.clients = clients;
    return changed;
}

// R rows by C columns, each cw wide. x is where labels end in the first column, and y0 lies one
// line above the first row, because the row loop steps down before it draws.
struct PanelLayout
{
    int32_t R, C, cw, capacity, x, labelWidth, y0;
};

PanelLayout score_Layout(const GraphRect* screen, const ScreenPanel* bg)
{
    const int32_t D = std::max(screen_digitWidth, 1), L = std::max(screen_lineSpacing, 1);
    PanelLayout p{};
    int32_t u = (score_Timed() ? 23 : 15) * D;
    p.R = std::max((bg->height - 4) / L, 0);
    const int32_t W = bg->width;
    for (;;)
    {
        // Narrows the wanted column until three fit or it is down to 10. With W = 304 and D = 8 in
        // an untimed game it starts at 120: 300 / 120 = 2, 300 / 110 = 2, 300 / 100 = 3, so C is 3
        // and cw is 100.
        p.C = std::max(1, (W - 4) / std::max(u, 1));
        p.cw = (W - 4) / p.C;
        if (p.C >= 3 || u <= 10) break;
        u -= 10;
    }
    p.capacity = p.R * p.C;
    const int32_t k = (score_Timed() ? 8 : 3) * D;
    // In the same example with the screen at 0, k is 24, so x is 100 + 2 - 24 = 78 and labelWidth
    // is 100 - 4 - 24 = 72.
    p.x = p.cw + screen->x + (W - p.cw * p.C) / 2 - k;
    p.labelWidth = p.cw - 4 - k;
    // Centres the rows in a panel at the screen's bottom. Height 60, L = 12 and R = 4 on a 480
    // high screen give 6 - 12 - 60 + 480 = 414, so the first row is at 426.
    p.y0 = (bg->height - p.R * L) / 2 - L - bg->height + screen->y + screen->height;
    return p;
}

// screen_status.background must exist; score_DrawPanel returns earlier without it.
void score_DrawPanelRows(TextContext* context, const GraphRect* screen, const uint8_t* order,
                         uint32_t clients)
{
    PanelLayout p = score_Layout(screen, screen_status.background);
    const int32_t L = screen_lineSpacing;
    if (p.R <= 0) return;
    context->flags = 0;
    int32_t x = p.x, y = p.y0;
    if (score_Team())
    {
        int first[2];
        int32_t totals[3] = {};
        score_Teams(first, totals);
        // Puts the two team rows in the middle of the first column: with y0 = 414, L = 12 and R =
        // 4 they land at 438 and 450, the second and third of four lines.
        const int32_t ty = p.y0 + ((p.R - 2) * L) / 2 + L;
        score_DrawTeam(context, x, ty, p.labelWidth, first[0], totals[first[0]]);
        score_DrawTeam(context, x, ty + L, p.labelWidth, first[1], totals[first[1]]);
        x += p.cw;
        --p.C;
        p.capacity -= p.R;
        if (p.C <= 0) return;
    }
    // While a join waits this is 0, which matches no listed client, so the kept last place then
    // stays empty.
    const uint32_t local = score_LocalClient();
    bool localListed = false;
    int32_t rows = 0;
    for (uint32_t i = 0; i < clients && p.capacity > 0; ++i)
    {
        const uint32_t client = order[i];
        if (!client) continue;
        // The last place is kept for the local player when it is not listed yet.
        if (!localListed && p.capacity == 1 && client != local) continue;
        localListed |= client == local;
        const ScoreRow row = score_Row(client);
        context->flags = row.local ? uint32_t(TEXT_BOX) : 0u;
        y += L;
        score_DrawPlayer(context, x, y, p.labelWidth, row, client);
        --p.capacity;
        if (++rows == p.R)
        {
            rows = 0;
            x += p.cw;
            y = p.y0;
            if (--p.C <= 0) return;
        }
    }
}

void score_DrawPanel(TextContext* context, const GraphRect* screen)
{
    if ((GameFlags & 0x4) || !score_NetGame()) return;
    const ScreenPanel* bg = screen_status.background;
    const uint32_t now = screen_services->Now();
    const uint32_t clients = std::min<uint32_t>(screen_links.ClientCount(), SCREEN_SCORE_PLACES);
    uint8_t order[SCREEN_SCORE_PLACES];
    screen_links.RankingOrder(order);
    // Runs before the early return so the copies stay current even when nothing is drawn.
    if (score_PanelChanged(clients, order, now)) screen_redraw = 2;
    if (screen_redraw == 0 || !bg) return;
    screen_scoreRefresh = now + 5000;
    --screen_redraw;
    // The band below is painted over the panel's place, so the panel tree is marked to be drawn
    // again.
    screen_InvalidatePanel(screen_status.background);
    const GraphRect band{screen->x, screen->y + screen->height - bg->height + 1, screen->width,
                         bg->height - 1};
    Screen_TileBorder(context->bitmap, &band, screen_mapBack);
    score_DrawPanelRows(context, screen, order, clients);
}

// Flag 0x200, alone or with 0x400, asks for the panel list, 0x400 alone for the overlay, and
// neither draws nothing. The panel list also needs LocalPlayer and a fully raised background;
// otherwise, or with card set, the overlay is used.
void score_Draw(GraphBitmap* bitmap, const GraphRect* screen, bool card)
{
    const uint32_t bits = GameFlags & 0x600;
    if (!bitmap || !screen || bits == 0) return;
    TextContext context;
    Text_InitContext(&context, bitmap, screen);
    if (screen_hudFont) context.font = reinterpret_cast<MHANDLE>(screen_hudFont);
    if (card)
    {
        if (Display3D_Options.word[10] != 0) context.flags |= TEXT_3D;
        score_DrawOverlay(&context, screen);
        return;
    }
    const bool inPanel = bits == 0x200 || bits == 0x600;
    if (inPanel && LocalPlayer && screen_IsRaised(screen_status.background))
        score_DrawPanel(&context, screen);
    else
        score_DrawOverlay(&context, screen);
}

void score_Label(const char* name, int letter, char* out, uint32_t size)
{
    if (letter)
        snprintf(out, size, "%s-%c: ", name, letter);
    else
        snprintf(out, size, "%s: ", name);
}
} // namespace

// With the copies at zero, the next draw sees a nonzero client count as a change and repaints.
void screen_ResetScores(void)
{
    score_overlay = ScoreCopies{};
    score_panel = ScoreCopies{};
}

void screen_ScoreLabel(TextContext* context, const char* name, int letter, int32_t width, char* out,
                       uint32_t size)
{
    char shortened[SCREEN_TEXT_BYTES + 64];
    snprintf(shortened, sizeof(shortened), "%s", name ? name : "");
    score_Label(shortened, letter, out, size);
    // One character shorter at each step, the end always shown as three dots.
    while (Text_GetStringWidth(context, out) > width && strlen(shortened) > 3)
    {
        // "Marcus" becomes "Ma...", then "M...", then "...", where the loop stops even if the
        // label is still too wide.
        const size_t keep = strlen(shortened) - 4;
        snprintf(shortened + keep, sizeof(shortened) - keep, "...");
        score_Label(shortened, letter, out, size);
    }
}

// The label is right-aligned to end at x and the score starts at x, so rows line up whatever their
// widths. The caller's flags are put back, because one context serves all the rows.
void screen_DrawScoreRow(TextContext* context, int32_t x, int32_t y, int32_t width,
                         const char* name, int letter, int32_t score)
{
    const uint32_t flags = context->flags;
    char label[SCREEN_TEXT_BYTES + 80];
    screen_ScoreLabel(context, name, letter, width, label, sizeof(label));
    context->flags = (flags & ~uint32_t(TEXT_CENTRE)) | TEXT_RIGHT;
    context->penX = x;
    context->penY = y + screen_fontAscent;
    Text_Printf(context, "%s", label);
    context->flags = flags & ~uint32_t(TEXT_CENTRE | TEXT_RIGHT);
    context->penX = x;
    context->penY = y + screen_fontAscent;
    Text_Printf(context, "%d ", score);
    context->flags = flags;
}

void screen_DrawTimedScoreRow(TextContext* context, int32_t x, int32_t y, int32_t width,
                              const char* name, int letter, int32_t score, int32_t seconds)
{
    const uint32_t flags = context->flags;
    char label[SCREEN_TEXT_BYTES + 80];
    screen_ScoreLabel(context, name, letter, width, label, sizeof(label));
    context->flags = (flags & ~uint32_t(TEXT_CENTRE)) | TEXT_RIGHT;
    context->penX = x;
    context->penY = y + screen_fontAscent;
    Text_Printf(context, "%s", label);
    context->flags = flags & ~uint32_t(TEXT_CENTRE | TEXT_RIGHT);
    context->penX = x;
    context->penY = y + screen_fontAscent;
    // A score of 3 with 125 seconds prints 3/2:05. Minutes are not split into hours: 3725 seconds
    // print as 62:05.
    Text_Printf(context, "%d/%d:%02d", score, seconds / 60, seconds % 60);
    context->flags = flags;
}

void Screen_DrawScores(GraphBitmap* bitmap, const GraphRect* screen)
{
    score_Draw(bitmap, screen, false);
}

void Screen_DrawScores3D(GraphBitmap* bitmap, const GraphRect* screen)
{
    score_Draw(bitmap, screen, true);
}
