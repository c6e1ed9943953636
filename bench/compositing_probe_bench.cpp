// What the window's start-up pays to decide on GL compositing: the renderer probe (a
// look at the machine's DRM render nodes) and the whole decision from the environment.
// Reference: asking GL itself, through EGL on a surfaceless display, for its renderer
// (GL_RENDERER names llvmpipe or a GPU). The first such query in a process loads and
// initialises the GL driver, which the loop's later rounds no longer pay, so it is timed
// once on its own before the benchmarks run.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "platform/shell/compositing_choice.h"

namespace lumirel::bench {
namespace {

// glGetString through EGL, so that no GL library is linked beside it.
using GetString = const unsigned char* (*)(unsigned);
constexpr unsigned kGlRenderer = 0x1F01;

// The GL renderer's name, or empty where EGL offers none.
std::string egl_renderer() {
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
  std::string name;
  const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  // A surfaceless display may offer no configuration at all; a context needs none.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs == 0) config = EGL_NO_CONFIG_KHR;
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        if (const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr)
          name = reinterpret_cast<const char*>(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return name;
}

void BM_probe_renderer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell::probe_renderer());
}

void BM_choose_compositing(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        shell::choose_compositing(shell::CompositingEnvironment::from_process(), [] { return shell::probe_renderer(); }));
}

void BM_egl_renderer_query(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(egl_renderer());
}

BENCHMARK(BM_probe_renderer)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_choose_compositing)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_egl_renderer_query)->Unit(benchmark::kMicrosecond)->Repetitions(3);

struct FirstQuery {
  double ms = 0;
  std::string renderer;
};
FirstQuery first_query;

void print_summary(const KeepingReporter& r) {
  // In the benchmarks' unit, microseconds.
  const double probe = r.get("BM_probe_renderer", "real_time_ns");
  const double choose = r.get("BM_choose_compositing", "real_time_ns");
  const double egl = r.get("BM_egl_renderer_query", "real_time_ns");
  const double first_us = first_query.ms * 1e3;
  const bool hardware = shell::probe_renderer() == shell::Renderer::hardware;
  std::printf("\nDeciding on GL compositing at start-up (this machine: the probe finds %s; EGL's renderer: %s)\n",
              hardware ? "a GPU" : "no GPU", first_query.renderer.empty() ? "none" : first_query.renderer.c_str());
  std::printf("  %-40s %12.1f us\n", "render-node probe", probe);
  std::printf("  %-40s %12.1f us\n", "whole decision (environment + probe)", choose);
  std::printf("  %-40s %12.1f us\n", "reference: EGL renderer query, repeated", egl);
  std::printf("  %-40s %12.1f us\n", "reference: EGL renderer query, first", first_us);
  std::printf("  ratio decision / EGL query: %.5fx repeated, %.6fx first\n", choose / egl, choose / first_us);
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  lumirel::bench::first_query.renderer = lumirel::bench::egl_renderer();
  lumirel::bench::first_query.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
