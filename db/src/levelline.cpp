/*
 * Delivers the next significant line of an open text file, and tests such lines for a keyword or a
 * version header. Lines are read through the bound services, so Level_BindLineServices must come
 * first; until then Level_ParseLine answers as at the end of a file. Level_ReadVersion reads
 * through those services too and uses its own argument only for warnings.
 */
#include "db/src/levelline.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{
SystemServices* levelline_services = nullptr;

const char* levelline_SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
} // namespace

void Level_BindLineServices(SystemServices* services)
{
    levelline_services = services;
}

int Level_ParseLine(SysFile file, char* line, int size, int upper)
{
    SystemServices* s = levelline_services;
    if (!line || size <= 0) return 0;
    line[0] = '\0';
    // A buffer of one byte holds nothing but the terminator: there is no line to deliver.
    if (size < 2 || !s || !file) return 0;
    for (;;)
    {
        line[0] = '\0';
        if (!s->FileGets(file, line, size))
        {
            line[0] = '\0';
            break;
        }
        line[size - 1] = '\0';
        char* newline = strchr(line, '\n');
        // A full buffer without the newline: the line is over-long unless only its newline
        // (or the end of the file) is left.
        if (!newline && strlen(line) == static_cast<size_t>(size - 1))
        {
            // The line may have filled the buffer exactly: with size 128, 127 characters leave
            // only the newline for this read, and that is not over-long.
            char rest[256];
            rest[0] = '\0';
            const bool more = s->FileGets(file, rest, sizeof(rest)) != nullptr;
            rest[sizeof(rest) - 1] = '\0';
            if (more && strcmp(rest, "\n") != 0)
            {
                s->LogWarning(
                    "Level_ParseLine: Line length exceeded %d characters, extra ignored\n",
                    size - 1);
                // The rest of the line is read away so that the next call starts on a fresh line.
                while (!strchr(rest, '\n'))
                {
                    rest[0] = '\0';
                    if (!s->FileGets(file, rest, sizeof(rest))) break;
                    rest[sizeof(rest) - 1] = '\0';
                }
                break;
            }
        }
        if (newline) *newline = '\0';
        const char* first = levelline_SkipBlanks(line);
        // A leading carriage return is an empty line of a CRLF file. On other lines the carriage
        // return stays at the end, since only the newline is cut.
        if (*first == '#' || *first == '\0' || *first == '\r')
        {
            line[0] = '\0';
            continue;
        }
        break;
    }
    if (line[0] == '\0') return 0;
    if (upper)
        for (char* p = line; *p; ++p)
            *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return 1;
}

int Level_MatchKeyword(const char* line, const char* keyword)
{
    if (!line || !keyword) return 0;
    const char* p = levelline_SkipBlanks(line);
    const size_t n = strlen(keyword);
    return strncmp(p, keyword, n) == 0 ? 1 : 0;
}

int Level_ReadVersion(SystemServices* s, SysFile file, char* line, int size, const char* magic,
                      const char* who)
{
    // For the magic "ITEM" the pattern is " ITEM %d.%d"; the leading blank lets the header be
    // indented.
    char format[64];
    snprintf(format, sizeof(format), " %s %%d.%%d", magic);
    int major = 0, minor = 0;
    if (!Level_ParseLine(file, line, size, 0) || sscanf(line, format, &major, &minor) != 2)
    {
        s->LogWarning("%s: Expecting '%s (major#).(minor#)'\n", who, magic);
        s->LogWarning("got <%s>\n", line);
        return 0;
    }
    if (major != 1 || minor != 0)
    {
        s->LogWarning("%s: Invalid version# <%d,%d> supported version is: <%d.%d>\n", who, major,
                      minor, 1, 0);
        return 0;
    }
    return 1;
}
