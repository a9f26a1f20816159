// The OpenGL backend of the 3D card service: an OpenGL 3.3 core context through SDL2 (a hidden
// window of its own; headless runs take SDL's offscreen video driver and the system's software
// renderer), two colour buffers in RGB 5-6-5 and a 16-bit depth buffer as framebuffer objects,
// triangles batched while the render state stays the same, and texture memory turned into
// textures of the context on first use. The software backend stays the reference: colours and
// depth run linearly on the screen, texture coordinates with perspective, the same alpha test,
// colour key and blending. Linear frame-buffer access reads a buffer back when it is asked for
// and writes it back when the access ends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/host_card_backend.h"

#if defined(DUSTREL_HAVE_SDL2) && __has_include(<GL/glcorearb.h>)
#include <SDL.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <GL/glcorearb.h>

namespace
{
// The entry points the backend uses, loaded from the context.
#define CARD_GL_FUNCTIONS(X)                                                                       \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                 \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                         \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                       \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                       \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                           \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                             \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                             \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                                         \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                           \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                                     \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                                     \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                     \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                                                         \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                                                         \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                                             \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                           \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                               \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                                 \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                         \
    X(PFNGLVIEWPORTPROC, glViewport)                                                               \
    X(PFNGLSCISSORPROC, glScissor)                                                                 \
    X(PFNGLENABLEPROC, glEnable)                                                                   \
    X(PFNGLDISABLEPROC, glDisable)                                                                 \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                                           \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                                                           \
    X(PFNGLCLEARPROC, glClear)                                                                     \
    X(PFNGLCOLORMASKPROC, glColorMask)                                                             \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                                                             \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                                             \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                                                             \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                                           \
    X(PFNGLREADPIXELSPROC, glReadPixels)                                                           \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                                         \
    X(PFNGLFLUSHPROC, glFlush)                                                                     \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                             \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                   \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

struct CardGL
{
#define CARD_GL_MEMBER(type, name) type name = nullptr;
    CARD_GL_FUNCTIONS(CARD_GL_MEMBER)
#undef CARD_GL_MEMBER
};

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aColour;
layout(location = 2) in vec2 aTexel;
noperspective out vec4 vColour;
out vec2 vTexel;
void main()
{
    gl_Position = aPosition;
    vColour = aColour;
    vTexel = aTexel;
}
)";

// The fragment program comes in variants by what a batch needs (texture, colour key, alpha
// test, where alpha comes from, corner colours that change nothing), so a rasterizer that runs
// both sides of a branch does no work a batch does not ask for, and one that needs no discard
// may test depth before shading.
const char* const kFragmentShader = R"(
noperspective in vec4 vColour;
in vec2 vTexel;
uniform sampler2D uTexture;
uniform vec3 uKey;
out vec4 oColour;
void main()
{
#if TEXTURED
    vec4 t = texture(uTexture, vTexel);
#else
    vec4 t = vec4(1.0);
#endif
#if CHROMA
    if (all(lessThan(abs(t.rgb - uKey), vec3(0.5 / 255.0)))) discard;
#endif
#if ALPHA_FROM_TEXTURE
    float a = t.a;
#else
    float a = t.a * vColour.a / 255.0;
#endif
#if ALPHA_TEST
    if (a < 0.5 / 255.0) discard;
#endif
#if WHITE
    oColour = t;
#else
    oColour = vec4(t.rgb * vColour.rgb / 255.0, a);
#endif
}
)";

inline uint32_t Expand5(uint32_t v)
{
    return (v << 3) | (v >> 2);
}
inline uint32_t Expand6(uint32_t v)
{
    return (v << 2) | (v >> 4);
}
inline uint32_t Expand3(uint32_t v)
{
    return (v << 5) | (v << 2) | (v >> 1);
}

// One texel of texture memory as 8-bit RGBA (the software backend's expansions).
uint32_t CardTexel(const uint8_t* base, size_t i, HostCardFormat format, const uint32_t* palette)
{
    auto rgba = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b)
    { return r | (g << 8) | (b << 16) | (a << 24); };
    switch (format)
    {
        case HostCardFormat::Rgb332:
        {
            const uint32_t v = base[i];
            return rgba(255, Expand3(v >> 5), Expand3((v >> 2) & 7), (v & 3) * 0x55);
        }
        case HostCardFormat::Alpha8:
            return rgba(base[i], 255, 255, 255);
        case HostCardFormat::P8:
        {
            const uint32_t c = palette[base[i]];
            return rgba(c >> 24, (c >> 16) & 255, (c >> 8) & 255, c & 255);
        }
        default:
            break;
    }
    uint16_t v;
    memcpy(&v, base + i * 2, 2);
    switch (format)
    {
        case HostCardFormat::Rgb565:
            return rgba(255, Expand5(v >> 11), Expand6((v >> 5) & 63), Expand5(v & 31));
        case HostCardFormat::Argb1555:
            return rgba((v & 0x8000) ? 255u : 0u, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31),
                        Expand5(v & 31));
        case HostCardFormat::Argb4444:
            return rgba((v >> 12) * 17u, ((v >> 8) & 15) * 17u, ((v >> 4) & 15) * 17u,
                        (v & 15) * 17u);
        case HostCardFormat::Argb8332:
        {
            const uint32_t c = v & 255;
            return rgba(uint32_t(v >> 8), Expand3(c >> 5), Expand3((c >> 2) & 7), (c & 3) * 0x55);
        }
        default:
            return 0xFFFFFFFFu;
    }
}

// What a batch of triangles shares; a change draws the batch first.
struct BatchKey
{
    int renderBuffer;
    int clip[4];
    bool colorMask, depthMask, depthBuffer, depthLess, blend, alphaFromTexture, alphaTest;
    bool minify, magnify, clamp, chroma, textured;
    bool white; // every corner's colour full white and its alpha full, neither blended nor tested
    uint32_t chromaKey;
    HostCardTexture texture;
    bool operator==(const BatchKey& o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};

BatchKey KeyOf(const HostCardState& s)
{
    BatchKey k;
    memset(&k, 0, sizeof(k));
    k.renderBuffer = int(s.renderBuffer);
    k.clip[0] = s.clipLeft, k.clip[1] = s.clipTop, k.clip[2] = s.clipRight,
    k.clip[3] = s.clipBottom;
    k.colorMask = s.colorMask, k.depthMask = s.depthMask, k.depthBuffer = s.depthBuffer;
    k.depthLess = s.depthLess, k.blend = s.blend;
    k.alphaFromTexture = s.alphaSource == HostCardAlphaSource::Texture;
    k.alphaTest = s.alphaTest, k.minify = s.bilinearMinify, k.magnify = s.bilinearMagnify;
    k.clamp = s.clamp, k.chroma = s.chroma, k.textured = s.textureValid;
    k.chromaKey = s.chroma ? s.chromaKey & 0xFFFFFF : 0;
    if (s.textureValid) k.texture = s.texture;
    return k;
}

// A texture of the context made from texture memory.
struct GLTexture
{
    uint32_t name = 0;
    uint32_t bytes = 0;
    uint32_t paletteVersion = 0;
    int width = 1, height = 1;
    bool opaque = false; // every texel's alpha is full
};

class OpenGLBackend final : public HostCardBackend
{
  public:
    ~OpenGLBackend() override { Close(); }

    bool Open(int width, int height, int buffers) override;
    void Close() override;
    void Clear(const HostCardState& s, uint32_t color, uint16_t depth) override;
    uint32_t Draw(const HostCardState& s, const std::vector<uint8_t>& texels,
                  const HostCardVertex* v[3]) override;
    void Submit() override;
    void Swap() override;
    void ReadFront(std::vector<uint16_t>* picture) override;
    bool FrontDrawn() override;
    uint16_t* ColorBuffer(HostCardBuffer buffer) override;
    uint16_t* DepthBuffer() override;
    void LfbBegin() override;
    void LfbEnd() override;
    void Downloaded(uint32_t address, uint32_t bytes) override;
    void PaletteChanged() override
    {
        EndBatch();
        ++paletteVersion_;
    }

  private:
    bool Current();
    bool MakeTargets();
    bool MakeProgram();
    void Flush();
    void EndBatch();
    void IssueClears();
    int CoveredColumns(const BatchKey& k, bool colour, bool depth) const;
    void Apply(const BatchKey& k);
    GLTexture* TextureFor(const HostCardState& s, const std::vector<uint8_t>& texels);
    int Index(HostCardBuffer b) const
    {
        return buffers_ < 2 ? 0 : (b == HostCardBuffer::Front ? front_ : front_ ^ 1);
    }
    void ReadBack(int index);

    CardGL gl_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    bool sdl_ = false;
    int width_ = 0, height_ = 0, buffers_ = 2, front_ = 0;
    uint32_t fbo_[2] = {}, colour_[2] = {}, depth_ = 0;
    // The fragment program's variants, by kTextured | kChroma | kAlphaFromTexture | kAlphaTest |
    // kWhite.
    static constexpr int kTextured = 1, kChroma = 2, kAlphaFromTexture = 4, kAlphaTest = 8,
                         kWhite = 16, kVariants = 32;
    uint32_t programs_[kVariants] = {}, vao_ = 0, vbo_ = 0, samplers_[8] = {};
    int uKey_[kVariants] = {};
    std::vector<float> batch_;
    // The batch's corners on the screen while a clear waits.
    std::vector<float> corners_;
    // Clears wait for the next draw: one that writes every pixel's colour or depth whatever it
    // held (the sky's strips over the whole screen) leaves a waiting clear of it with no effect.
    struct PendingClear
    {
        BatchKey key;
        bool colour, depth;
        uint32_t value;
        uint16_t depthValue;
    };
    std::vector<PendingClear> clears_;
    BatchKey key_{};
    bool haveKey_ = false;
    GLTexture* batchTexture_ = nullptr;
    std::map<uint64_t, GLTexture> textures_;
    uint32_t paletteVersion_ = 1;
    // Linear frame-buffer access: the buffers read back during this access.
    bool lfb_ = false;
    bool lfbRead_[2] = {};
    std::vector<uint16_t> shadow_[2];
    std::vector<uint16_t> depthShadow_;
    // Set at a swap, until the context has drawn the frame swapped to the front; and that of the
    // back's frame, handed to the context before its swap.
    GLsync frontDrawn_ = nullptr, backDrawn_ = nullptr;
    bool submitted_ = false; // nothing was drawn since `backDrawn_` was set
};

bool OpenGLBackend::Current()
{
    if (!context_) return false;
    if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);
    return true;
}

bool OpenGLBackend::Open(int width, int height, int buffers)
{
    width_ = width;
    height_ = height;
    buffers_ = std::max(1, std::min(buffers, 2));
    front_ = 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    sdl_ = true;
#if defined(M_TRIM_THRESHOLD)
    // A software context allocates its frame's binning memory and frees it once the frame is
    // drawn; handed back to the system each time, it returns as fresh pages that are faulted in
    // and zeroed every frame. The process keeps freed memory for reuse instead.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("card", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) return Close(), false;
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) return Close(), false;
    SDL_GL_MakeCurrent(window_, context_);
    bool loaded = true;
#define CARD_GL_LOAD(type, name)                                                                   \
    gl_.name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                               \
    loaded = loaded && gl_.name;
    CARD_GL_FUNCTIONS(CARD_GL_LOAD)
#undef CARD_GL_LOAD
    if (!loaded || !MakeTargets() || !MakeProgram()) return Close(), false;
    for (auto& s : shadow_) s.assign(size_t(HOST_CARD_PITCH) * size_t(height), 0);
    depthShadow_.assign(size_t(HOST_CARD_PITCH) * size_t(height), 0xFFFF);
    haveKey_ = false;
    return true;
}

bool OpenGLBackend::MakeTargets()
{
    gl_.glGenRenderbuffers(1, &depth_);
    gl_.glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    gl_.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width_, height_);
    for (int i = 0; i < 2; ++i)
    {
        gl_.glGenTextures(1, &colour_[i]);
        gl_.glBindTexture(GL_TEXTURE_2D, colour_[i]);
        gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB565, width_, height_, 0, GL_RGB,
                         GL_UNSIGNED_SHORT_5_6_5, nullptr);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_.glGenFramebuffers(1, &fbo_[i]);
        gl_.glBindFramebuffer(GL_FRAMEBUFFER, fbo_[i]);
        gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_[i],
                                   0);
        gl_.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        if (gl_.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        gl_.glViewport(0, 0, width_, height_);
        gl_.glClearColor(0, 0, 0, 0);
        gl_.glClearDepth(1.0);
        gl_.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    gl_.glPixelStorei(GL_PACK_ALIGNMENT, 2);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

bool OpenGLBackend::MakeProgram()
{
    auto compile = [&](GLenum kind, const char* head, const char* text)
    {
        const GLuint shader = gl_.glCreateShader(kind);
        const char* parts[2] = {head, text};
        gl_.glShaderSource(shader, 2, parts, nullptr);
        gl_.glCompileShader(shader);
        GLint ok = 0;
        gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
        {
            gl_.glDeleteShader(shader);
            return GLuint(0);
        }
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, "", kVertexShader);
    if (!vs) return false;
    bool ok = true;
    for (int variant = 0; variant < kVariants && ok; ++variant)
    {
        char head[192];
        snprintf(head, sizeof(head),
                 "#version 330 core\n#define TEXTURED %d\n#define CHROMA %d\n"
                 "#define ALPHA_FROM_TEXTURE %d\n#define ALPHA_TEST %d\n#define WHITE %d\n",
                 (variant & kTextured) ? 1 : 0, (variant & kChroma) ? 1 : 0,
                 (variant & kAlphaFromTexture) ? 1 : 0, (variant & kAlphaTest) ? 1 : 0,
                 (variant & kWhite) ? 1 : 0);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, head, kFragmentShader);
        if (!fs) break;
        const GLuint program = gl_.glCreateProgram();
        programs_[variant] = program;
        gl_.glAttachShader(program, vs);
        gl_.glAttachShader(program, fs);
        gl_.glLinkProgram(program);
        gl_.glDeleteShader(fs);
        GLint linked = 0;
        gl_.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ok = linked != 0;
        gl_.glUseProgram(program);
        gl_.glUniform1i(gl_.glGetUniformLocation(program, "uTexture"), 0);
        uKey_[variant] = gl_.glGetUniformLocation(program, "uKey");
    }
    gl_.glDeleteShader(vs);
    if (!ok || !programs_[kVariants - 1]) return false;
    gl_.glGenVertexArrays(1, &vao_);
    gl_.glBindVertexArray(vao_);
    gl_.glGenBuffers(1, &vbo_);
    gl_.glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    const GLsizei stride = 10 * sizeof(float);
    gl_.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    gl_.glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(4 * sizeof(float)));
    gl_.glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(8 * sizeof(float)));
    for (GLuint i = 0; i < 3; ++i) gl_.glEnableVertexAttribArray(i);
    // Samplers by filter when minified, when magnified, and clamp.
    gl_.glGenSamplers(8, samplers_);
    for (int i = 0; i < 8; ++i)
    {
        gl_.glSamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER,
                                (i & 1) ? GL_LINEAR : GL_NEAREST);
        gl_.glSamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER,
                                (i & 2) ? GL_LINEAR : GL_NEAREST);
        const GLint wrap = (i & 4) ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        gl_.glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, wrap);
        gl_.glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, wrap);
    }
    gl_.glActiveTexture(GL_TEXTURE0);
    return true;
}

void OpenGLBackend::Close()
{
    // After the video system has gone (the end of the process) there is no context to free.
    if (context_ && !SDL_WasInit(SDL_INIT_VIDEO)) context_ = nullptr, window_ = nullptr;
    if (context_)
    {
        Current();
        for (auto& [k, t] : textures_) gl_.glDeleteTextures(1, &t.name);
        textures_.clear();
        for (uint32_t& p : programs_)
            if (p) gl_.glDeleteProgram(p);
        if (vbo_) gl_.glDeleteBuffers(1, &vbo_);
        if (vao_) gl_.glDeleteVertexArrays(1, &vao_);
        if (samplers_[0]) gl_.glDeleteSamplers(8, samplers_);
        for (int i = 0; i < 2; ++i)
        {
            if (fbo_[i]) gl_.glDeleteFramebuffers(1, &fbo_[i]);
            if (colour_[i]) gl_.glDeleteTextures(1, &colour_[i]);
        }
        if (depth_) gl_.glDeleteRenderbuffers(1, &depth_);
        if (frontDrawn_) gl_.glDeleteSync(frontDrawn_);
        if (backDrawn_) gl_.glDeleteSync(backDrawn_);
        SDL_GL_DeleteContext(context_);
    }
    context_ = nullptr;
    frontDrawn_ = backDrawn_ = nullptr;
    vbo_ = vao_ = depth_ = 0;
    memset(programs_, 0, sizeof(programs_));
    memset(samplers_, 0, sizeof(samplers_));
    memset(fbo_, 0, sizeof(fbo_));
    memset(colour_, 0, sizeof(colour_));
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (sdl_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl_ = false;
    batch_.clear();
    corners_.clear();
    clears_.clear();
    for (auto& s : shadow_) s.clear();
    depthShadow_.clear();
}

void OpenGLBackend::Apply(const BatchKey& k)
{
    // The draw binding only: a software context ends the frame it is binning when the target
    // changes, and reading the front (bound for reading) must not do that.
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_[Index(HostCardBuffer(k.renderBuffer))]);
    gl_.glViewport(0, 0, width_, height_);
    const int x0 = std::clamp(k.clip[0], 0, width_), y0 = std::clamp(k.clip[1], 0, height_);
    const int x1 = std::clamp(k.clip[2], x0, width_), y1 = std::clamp(k.clip[3], y0, height_);
    gl_.glEnable(GL_SCISSOR_TEST);
    gl_.glScissor(x0, y0, x1 - x0, y1 - y0);
    gl_.glColorMask(k.colorMask, k.colorMask, k.colorMask, k.colorMask);
    if (k.depthBuffer)
    {
        gl_.glEnable(GL_DEPTH_TEST);
        gl_.glDepthFunc(k.depthLess ? GL_LESS : GL_ALWAYS);
        gl_.glDepthMask(k.depthMask);
    }
    else
        gl_.glDisable(GL_DEPTH_TEST);
    if (k.blend)
    {
        gl_.glEnable(GL_BLEND);
        gl_.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    else
        gl_.glDisable(GL_BLEND);
    const int variant = (k.textured ? kTextured : 0) | (k.chroma ? kChroma : 0) |
                        (k.alphaFromTexture ? kAlphaFromTexture : 0) |
                        (k.alphaTest ? kAlphaTest : 0) | (k.white ? kWhite : 0);
    gl_.glUseProgram(programs_[variant]);
    if (k.chroma)
        gl_.glUniform3f(uKey_[variant], float((k.chromaKey >> 16) & 255) / 255.0f,
                        float((k.chromaKey >> 8) & 255) / 255.0f,
                        float(k.chromaKey & 255) / 255.0f);
    gl_.glBindSampler(0, samplers_[(k.minify ? 1 : 0) | (k.magnify ? 2 : 0) | (k.clamp ? 4 : 0)]);
}

void OpenGLBackend::Flush()
{
    if (!Current()) return;
    EndBatch();
    IssueClears();
}

void OpenGLBackend::IssueClears()
{
    for (const PendingClear& c : clears_)
    {
        Apply(c.key);
        gl_.glColorMask(c.colour, c.colour, c.colour, c.colour);
        gl_.glDepthMask(c.depth);
        gl_.glClearColor(float((c.value >> 16) & 255) / 255.0f,
                         float((c.value >> 8) & 255) / 255.0f, float(c.value & 255) / 255.0f, 1.0f);
        gl_.glClearDepth(double(c.depthValue) / 65535.0);
        gl_.glClear((c.colour ? GL_COLOR_BUFFER_BIT : 0u) | (c.depth ? GL_DEPTH_BUFFER_BIT : 0u));
    }
    clears_.clear();
}

// How many columns from the left the batch writes in full, colour (and depth) whatever they
// held: nothing discards, blends, masks or depth-tests its fragments, its scissor is the screen,
// and its triangles pair into rectangles (two halves on a diagonal) on the screen, each from the
// top to the bottom, side by side from the left edge. The rasterizer's fill rule gives each
// pixel centre on a shared edge to one of the two sides, and corners on the screen need no
// clipping, so no pixel of those columns is left out.
int OpenGLBackend::CoveredColumns(const BatchKey& k, bool colour, bool depth) const
{
    if (colour && !k.colorMask) return 0;
    if (depth && (!k.depthBuffer || k.depthLess || !k.depthMask)) return 0;
    if (k.depthBuffer && k.depthLess) return 0;
    if (k.blend || k.alphaTest || k.chroma) return 0;
    if (k.clip[0] > 0 || k.clip[1] > 0 || k.clip[2] < width_ || k.clip[3] < height_) return 0;
    const size_t n = corners_.size() / 2; // corners, three a triangle
    if (n == 0 || n % 6 != 0 || n != batch_.size() / 10) return 0;
    const float W = float(width_), H = float(height_);
    std::vector<std::pair<float, float>> spans; // each rectangle's left and right
    for (size_t q = 0; q < n; q += 6)
    {
        const float* c = &corners_[q * 2];
        float x0 = c[0], x1 = c[0], y0 = c[1], y1 = c[1];
        for (int i = 1; i < 6; ++i)
        {
            x0 = std::min(x0, c[i * 2]), x1 = std::max(x1, c[i * 2]);
            y0 = std::min(y0, c[i * 2 + 1]), y1 = std::max(y1, c[i * 2 + 1]);
        }
        if (!(x0 >= 0.0f && y0 == 0.0f && x1 <= W && y1 == H && x0 < x1)) return 0;
        // Each corner of the two triangles is a corner of the rectangle, each triangle has three
        // different ones, and the corner each leaves out is the opposite of the other's.
        int missing[2] = {};
        for (int t = 0; t < 2; ++t)
        {
            unsigned seen = 0;
            for (int i = 0; i < 3; ++i)
            {
                const float x = c[(t * 3 + i) * 2], y = c[(t * 3 + i) * 2 + 1];
                if ((x != x0 && x != x1) || (y != y0 && y != y1)) return 0;
                seen |= 1u << ((x == x1 ? 1 : 0) | (y == y1 ? 2 : 0));
            }
            if (std::popcount(seen) != 3) return 0;
            missing[t] = std::countr_zero(~seen & 15u);
        }
        if ((missing[0] ^ missing[1]) != 3) return 0;
        spans.push_back({x0, x1});
    }
    std::sort(spans.begin(), spans.end());
    float reached = 0.0f;
    for (const auto& [left, right] : spans)
    {
        if (left > reached) break;
        reached = std::max(reached, right);
    }
    // The columns whose pixel centres lie left of the covered span's right edge.
    return std::clamp(int(std::ceil(reached - 0.5f)), 0, width_);
}

void OpenGLBackend::EndBatch()
{
    if (batch_.empty() || !Current()) return;
    submitted_ = false;
    // A waiting clear of black or of the farthest depth keeps only the columns this batch does
    // not overwrite (none: it is dropped); the clears go first.
    for (size_t i = 0; i < clears_.size();)
    {
        PendingClear& c = clears_[i];
        const bool plain =
            (!c.colour || (c.value & 0xFFFFFF) == 0) && (!c.depth || c.depthValue == 0xFFFF);
        if (plain && c.key.renderBuffer == key_.renderBuffer)
            c.key.clip[0] = std::max(c.key.clip[0], CoveredColumns(key_, c.colour, c.depth));
        if (c.key.clip[0] >= std::min(c.key.clip[2], width_))
            clears_.erase(clears_.begin() + ptrdiff_t(i));
        else
            ++i;
    }
    IssueClears();
    corners_.clear();
    Apply(key_);
    if (key_.textured && batchTexture_) gl_.glBindTexture(GL_TEXTURE_2D, batchTexture_->name);
    gl_.glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    gl_.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(batch_.size() * sizeof(float)), batch_.data(),
                     GL_STREAM_DRAW);
    gl_.glDrawArrays(GL_TRIANGLES, 0, GLsizei(batch_.size() / 10));
    batch_.clear();
}

GLTexture* OpenGLBackend::TextureFor(const HostCardState& s, const std::vector<uint8_t>& texels)
{
    const HostCardTexture& t = s.texture;
    const int large = 256 >> std::clamp(t.lod, 0, 8);
    const int w = t.aspect <= 3 ? large : std::max(1, large >> (t.aspect - 3));
    const int h = t.aspect >= 3 ? large : std::max(1, large >> (3 - t.aspect));
    const size_t bytes = size_t(w) * size_t(h) * size_t(Host_CardTexelBytes(t.format));
    if (size_t(t.address) + bytes > texels.size()) return nullptr;
    const uint64_t key = uint64_t(t.address) | uint64_t(t.lod & 15) << 32 |
                         uint64_t(t.aspect & 15) << 36 | uint64_t(t.format) << 40;
    GLTexture& g = textures_[key];
    const bool paletted = t.format == HostCardFormat::P8;
    if (g.name && (!paletted || g.paletteVersion == paletteVersion_)) return &g;
    std::vector<uint32_t> rgba(size_t(w) * size_t(h));
    const uint8_t* base = texels.data() + t.address;
    uint32_t alpha = 0xFF000000u;
    for (size_t i = 0; i < rgba.size(); ++i)
    {
        rgba[i] = CardTexel(base, i, t.format, s.palette);
        alpha &= rgba[i];
    }
    g.opaque = alpha == 0xFF000000u;
    if (!g.name) gl_.glGenTextures(1, &g.name);
    gl_.glBindTexture(GL_TEXTURE_2D, g.name);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g.bytes = uint32_t(bytes);
    g.width = w;
    g.height = h;
    g.paletteVersion = paletteVersion_;
    return &g;
}

uint32_t OpenGLBackend::Draw(const HostCardState& s, const std::vector<uint8_t>& texels,
                             const HostCardVertex* v[3])
{
    if (!Current()) return 0;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i]->x) || !std::isfinite(v[i]->y)) return 0;
    BatchKey k = KeyOf(s);
    GLTexture* texture = nullptr;
    if (k.textured)
    {
        // A texture past the memory draws nothing, as on the software backend.
        texture = TextureFor(s, texels);
        if (!texture) return 0;
    }
    // A triangle that cannot be see-through (every texel's alpha full and, where the corners'
    // alpha counts, theirs too) loses nothing to the alpha test and the blend, so it goes
    // without them: the context may then test depth before shading and need not read the
    // buffer it draws into.
    const bool texelsOpaque = !texture || texture->opaque;
    const bool cornersOpaque = (texture && k.alphaFromTexture) ||
                               (v[0]->a >= 255.0f && v[1]->a >= 255.0f && v[2]->a >= 255.0f);
    if (texelsOpaque && cornersOpaque) k.alphaTest = k.blend = false;
    // Corners of full white and full alpha multiply every texel by one: the multiply goes, where
    // neither the blend nor the alpha test would see the alpha it leaves.
    bool white = !k.blend && !k.alphaTest;
    for (int i = 0; i < 3 && white; ++i)
        white = v[i]->r == 255.0f && v[i]->g == 255.0f && v[i]->b == 255.0f && v[i]->a == 255.0f;
    k.white = white;
    if (!haveKey_ || !(k == key_)) EndBatch();
    key_ = k;
    haveKey_ = true;
    batchTexture_ = texture;
    // The texture's longer side spans 256 in s and t.
    const float large = texture ? float(std::max(texture->width, texture->height)) : 256.0f;
    const float su = texture ? large / 256.0f / float(texture->width) : 0.0f;
    const float sv = texture ? large / 256.0f / float(texture->height) : 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const HostCardVertex& p = *v[i];
        const float oow = p.oow > 1e-8f ? p.oow : 1e-8f;
        const float W = 1.0f / oow;
        const float nx = p.x / float(width_) * 2.0f - 1.0f;
        const float ny = p.y / float(height_) * 2.0f - 1.0f;
        const float nz = std::clamp(p.ooz, 0.0f, 65535.0f) / 65535.0f * 2.0f - 1.0f;
        const float o = p.oow != 0.0f ? 1.0f / p.oow : 1.0f;
        const float vertex[10] = {nx * W, ny * W,         nz * W,        W, p.r, p.g, p.b,
                                  p.a,    p.sow * o * su, p.tow * o * sv};
        batch_.insert(batch_.end(), vertex, vertex + 10);
        if (!clears_.empty()) corners_.insert(corners_.end(), {p.x, p.y});
    }
    // The context counts no pixels.
    return 0;
}

void OpenGLBackend::Clear(const HostCardState& s, uint32_t color, uint16_t depth)
{
    if (!Current()) return;
    EndBatch();
    haveKey_ = false;
    submitted_ = false;
    if (!s.colorMask && !s.depthMask) return;
    clears_.push_back({KeyOf(s), s.colorMask, s.depthMask, color, depth});
}

void OpenGLBackend::ReadBack(int index)
{
    Flush();
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_[index]);
    gl_.glPixelStorei(GL_PACK_ROW_LENGTH, HOST_CARD_PITCH);
    gl_.glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, shadow_[index].data());
    gl_.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    haveKey_ = false;
}

void OpenGLBackend::Submit()
{
    if (!Current()) return;
    Flush();
    // The frame goes to the context's drawing now, not when its picture is read: the game's
    // thread reads the front's picture and builds the next frame meanwhile, and the fence tells
    // when this one is ready.
    if (backDrawn_) gl_.glDeleteSync(backDrawn_);
    backDrawn_ = gl_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_.glFlush();
    submitted_ = true;
}

void OpenGLBackend::Swap()
{
    if (!Current()) return;
    if (!backDrawn_ || !submitted_) Submit();
    if (frontDrawn_) gl_.glDeleteSync(frontDrawn_);
    frontDrawn_ = backDrawn_;
    backDrawn_ = nullptr;
    if (buffers_ == 2) front_ ^= 1;
    haveKey_ = false;
}

bool OpenGLBackend::FrontDrawn()
{
    if (!frontDrawn_ || !Current()) return true;
    const GLenum state = gl_.glClientWaitSync(frontDrawn_, 0, 0);
    if (state == GL_TIMEOUT_EXPIRED) return false;
    gl_.glDeleteSync(frontDrawn_);
    frontDrawn_ = nullptr;
    return true;
}

void OpenGLBackend::ReadFront(std::vector<uint16_t>* picture)
{
    picture->resize(size_t(width_) * size_t(height_));
    if (!Current()) return;
    Flush();
    // Waiting for the front's own frame first: a frame handed on after it is not waited for.
    if (frontDrawn_) gl_.glClientWaitSync(frontDrawn_, 0, GLuint64(-1));
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_[front_]);
    gl_.glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, picture->data());
    if (frontDrawn_) gl_.glDeleteSync(frontDrawn_);
    frontDrawn_ = nullptr;
}

void OpenGLBackend::LfbBegin()
{
    lfb_ = true;
    lfbRead_[0] = lfbRead_[1] = false;
}

void OpenGLBackend::LfbEnd()
{
    if (!lfb_ || !Current()) return;
    lfb_ = false;
    submitted_ = false;
    // What was written goes back into the buffers it was read from.
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, HOST_CARD_PITCH);
    for (int i = 0; i < 2; ++i)
        if (lfbRead_[i])
        {
            gl_.glBindTexture(GL_TEXTURE_2D, colour_[i]);
            gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGB,
                                GL_UNSIGNED_SHORT_5_6_5, shadow_[i].data());
        }
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    lfbRead_[0] = lfbRead_[1] = false;
}

uint16_t* OpenGLBackend::ColorBuffer(HostCardBuffer buffer)
{
    if (!context_) return nullptr;
    const int i = Index(buffer);
    if (lfb_ && !lfbRead_[i] && Current())
    {
        ReadBack(i);
        lfbRead_[i] = true;
    }
    return shadow_[i].empty() ? nullptr : shadow_[i].data();
}

// Read only: the depth values the card holds are not copied back into the context.
uint16_t* OpenGLBackend::DepthBuffer()
{
    return depthShadow_.empty() ? nullptr : depthShadow_.data();
}

void OpenGLBackend::Downloaded(uint32_t address, uint32_t bytes)
{
    if (!context_) return;
    EndBatch();
    for (auto it = textures_.begin(); it != textures_.end();)
    {
        const uint32_t a = uint32_t(it->first & 0xFFFFFFFFu);
        if (a < address + bytes && address < a + it->second.bytes)
        {
            Current();
            gl_.glDeleteTextures(1, &it->second.name);
            if (batchTexture_ == &it->second) batchTexture_ = nullptr;
            it = textures_.erase(it);
        }
        else
            ++it;
    }
}
} // namespace

std::unique_ptr<HostCardBackend> HostCard_MakeOpenGL()
{
    return std::make_unique<OpenGLBackend>();
}

#else

std::unique_ptr<HostCardBackend> HostCard_MakeOpenGL()
{
    return nullptr;
}

#endif
