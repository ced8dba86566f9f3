#pragma once

#include <opencv2/viz.hpp>

// Calls window.spinOnce(time, forceRedraw) so that the window keeps one X window and keeps receiving
// the user's input. `shown` is any widget already shown in `window` (its prop leads to the interactor).
void vizSpinOnce(cv::viz::Viz3d& window, const cv::viz::Widget& shown, int time, bool forceRedraw);
