# quorvel_fftw3f: single-precision FFTW with its threads library, which holds
# fftwf_make_planner_thread_safe. Every library of the process that plans FFTW
# (the engine's audio front-ends, the cuFFT stand-in) links this target and
# makes the one process-wide planner thread-safe before its first plan.
if(NOT TARGET quorvel_fftw3f)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET GLOBAL fftw3f)
  # Debian's libfftw3-dev ships the threads library without a pkg-config file.
  find_library(QUORVEL_FFTW3F_THREADS_LIBRARY fftw3f_threads REQUIRED)
  add_library(quorvel_fftw3f INTERFACE)
  target_link_libraries(quorvel_fftw3f INTERFACE "${QUORVEL_FFTW3F_THREADS_LIBRARY}" PkgConfig::FFTW3F Threads::Threads)
endif()
