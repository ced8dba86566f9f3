#pragma once

// Checks and settings of the process's surroundings, made at the very start of a run, before the
// window or OpenNI2 is touched.

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Otherwise the first file or
// connection the run opens takes that number, and the video-mode line would be written into it.
void openClosedStandardStreams();

// Each drawing pass allocates and frees clouds and widgets of several megabytes. By default glibc hands
// such blocks back to the kernel and the next pass faults them in again, page by page; this keeps them
// in the process for reuse.
void keepPassBuffersInProcess();

// Why the 3D window cannot be shown on $DISPLAY, as a failure message, or nullptr when it can. VTK
// aborts the process when the display cannot be opened, has no GLX, or offers no OpenGL visual of the
// kind it asks for (double-buffered RGB with a depth buffer).
const char* displayProblem();
