/*
 * Parses a file or a string against a scanf-like format, one byte of look-ahead at a time, so the
 * byte that ends one field is still there for the next format item. Both public scanners fill a
 * ScanInput and hand it to scan_Run, which walks the format, stores through the caller's pointers
 * and returns the number of values stored. The file scanner reads through the shared services
 * table, so Scan_SetServices must come first; without a table it returns 0.
 */
#include "util/src/scan.h"

#include <cstdarg>
#include <cstdint>

namespace
{
SystemServices* scan_services = nullptr;

// One byte of look-ahead over a file (carriage returns skipped) or a string.
struct ScanInput
{
    SysFile file = nullptr;
    const char* text = nullptr;
    int pending = -2; // -2: nothing read ahead; -1: the end; else a byte

    // Returns the same byte, or -1 for the end, until Take drops it.
    int Peek()
    {
        if (pending != -2) return pending;
        if (text)
            pending = *text ? static_cast<uint8_t>(*text++) : -1;
        else
        {
            // Starting at 13 forces the first read, and the loop then drops carriage returns, so
            // "\r\n" arrives as "\n".
            uint8_t b = 13;
            while (b == 13)
                if (scan_services->FileRead(file, &b, 1) != 1)
                {
                    pending = -1;
                    return pending;
                }
            pending = b;
        }
        return pending;
    }
    void Take() { pending = -2; }
};

// The end mark -1 lies in no range, so it ends a number like any other non-digit.
int scan_Digit(int c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int scan_Run(ScanInput& in, const char* format, va_list args)
{
    int stored = 0;
    const char* f = format;
    while (*f)
    {
        if (*f == ' ' || *f == '\t')
        {
            while (*f == ' ' || *f == '\t') ++f;
            while (in.Peek() == ' ' || in.Peek() == '\t') in.Take();
            continue;
        }
        if (*f != '%')
        {
            // A newline in the format must match exactly; just blanks and tabs match a run of any
            // length, even an empty one.
            if (in.Peek() != static_cast<uint8_t>(*f)) break;
            in.Take();
            ++f;
            continue;
        }
        ++f;
        uint32_t width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + uint32_t(*f++ - '0');
        char conv = *f;
        if (!conv) break;
        ++f;
        if (conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X')
        {
            bool hex = conv == 'x' || conv == 'X';
            bool negative = false;
            if (in.Peek() == '-')
            {
                negative = true;
                in.Take();
            }
            uint32_t value = 0;
            int digits = 0;
            for (int d; (d = scan_Digit(in.Peek(), hex)) >= 0; ++digits)
            {
                // Unsigned arithmetic wraps on overflow. "-12" builds 1, then 12, and is stored as
                // 0 - 12 = -12.
                value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
                in.Take();
            }
            if (!digits) break;
            *va_arg(args, int32_t*) = static_cast<int32_t>(negative ? 0u - value : value);
            ++stored;
        }
        else if (conv == 'c')
        {
            int c = in.Peek();
            if (c < 0) break;
            in.Take();
            *va_arg(args, char*) = static_cast<char>(c);
            ++stored;
        }
        else if (conv == 's')
        {
            char* out = va_arg(args, char*);
            uint32_t bound = width ? width : SCAN_STRING_MAX;
            // The format byte right behind the conversion ends the string: "%s,%d" on "ab,7"
            // stores "ab", drops the comma and then reads 7. With nothing behind it, the string
            // runs to the end of the input, blanks and newlines included.
            int delimiter = *f ? static_cast<uint8_t>(*f) : -1;
            uint32_t n = 0;
            for (int c; (c = in.Peek()) >= 0 && c != delimiter;)
            {
                if (n < bound) out[n++] = static_cast<char>(c);
                in.Take();
            }
            out[n] = 0;
            ++stored;
            if (delimiter >= 0 && in.Peek() == delimiter)
            {
                in.Take();
                ++f;
            }
        }
        // %g and every other conversion: neither input nor an argument.
    }
    return stored;
}
} // namespace

void Scan_SetServices(SystemServices* services)
{
    scan_services = services;
}

int Scan_FScanf(SysFile file, const char* format, ...)
{
    if (!scan_services) return 0;
    ScanInput in;
    in.file = file;
    va_list args;
    va_start(args, format);
    int stored = scan_Run(in, format, args);
    va_end(args);
    // A byte read ahead and not used goes back, so the next read starts right behind the scan.
    if (in.pending >= 0) scan_services->FileSeek(file, -1, 1);
    return stored;
}

int Scan_SScanf(const char* string, const char* format, ...)
{
    ScanInput in;
    in.text = string ? string : "";
    va_list args;
    va_start(args, format);
    int stored = scan_Run(in, format, args);
    va_end(args);
    return stored;
}
