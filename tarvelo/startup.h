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
//
// When it can, the checked connection stays open until the process ends. An X server resets when its
// last client leaves (the default) and drops the connections made meanwhile, and viz's window closes
// and opens connections of its own during start-up (at its construction, and again at the first
// render). Another client leaving in such a gap would reset the server under VTK, which then crashes
// or aborts.
const char* displayProblem();
