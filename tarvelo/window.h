#pragma once

#include <opencv2/viz.hpp>

// True when an X display can be opened (DISPLAY set and reachable). Checked before the window is
// constructed, because VTK aborts the process when it cannot open one.
bool vizDisplayAvailable();

// Calls window.spinOnce(time, forceRedraw) so that the window keeps one X window and keeps receiving
// the user's input. `shown` is any widget already shown in `window` (its prop leads to the interactor).
void vizSpinOnce(cv::viz::Viz3d& window, const cv::viz::Widget& shown, int time, bool forceRedraw);
