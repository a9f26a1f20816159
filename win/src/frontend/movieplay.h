// The movie player: full-screen movies through the movie driver, with subtitles from the
// message table, pause, skip and the text, voice and music switches, and credits scrolled over
// a campaign's closing movie.
#pragma once
#include <cstdint>

struct TextScroller;

constexpr uint32_t MOVIE_FLAG_SUBTITLES = 0x80000000u; // subtitles always drawn
constexpr uint32_t MOVIE_FLAG_SILENT = 0x40000000u;    // no sound stream entries
constexpr int32_t MOVIE_PAUSE_TEXT = 1058;

// 0 when the movie played (also when it was skipped), else the failing step's result.
int Movie_Play(const char* name, uint32_t flags);
int Movie_PlayWithCredits(const char* name, uint32_t flags, const char* creditsFile,
                          uint32_t creditsDelay);
int misc_PlayMovieLoop(uint32_t flags, TextScroller* scroller, uint32_t creditsDelay);

// For tests: the subtitle text last laid out and its box (x and width in the band).
struct MovieSubtitleState
{
    char text[256];
    int32_t boxX, boxWidth;
    int32_t renderedId;
    int framesWithSubtitle;
};
const MovieSubtitleState* Movie_GetSubtitleState(void);
