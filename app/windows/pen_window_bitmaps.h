// The brush window's hidden bitmaps: the panel's background, the tab icons,
// the save icon, the preview frame, the slider bars and marker, the slot
// boxes and the six switch faces. They are drawn in code once, the first time
// a brush window is made; where a bitmap must be see-through (the bar tracks,
// the marker's surroundings) it holds pure blue, the key colour every user of
// these images skips.
#pragma once
#include "engine/px.h"

// Pure blue, the see-through colour of the bars and the marker.
inline constexpr TPixel kKeyBlue = 0xFF0000FFu;

struct PenWindowBitmaps {
  TPX BGImage{200, 128};
  TPX PenImage{32, 32}, WCImage{32, 32}, BlurImage{32, 32}, EraseImage{32, 32};
  TPX SaveImage{18, 18};
  TPX SizeBGImage{84, 84};
  TPX SizeBarImage{100, 13};
  TPX SizeBar2Image{70, 13};
  TPX BarPosImage{9, 8};
  TPX CheckedImage{26, 13};
  TPX Checked2Image{24, 13};
  TPX IfSizeImage{25, 13}, IfSize2Image{25, 13};
  TPX IfTransImage{25, 13}, IfTrans2Image{25, 13};
  TPX IfEdgeImage{25, 13}, IfEdge2Image{25, 13};

  // The icon of tab 0..3.
  const TPX& TabIcon(int tab) const;
};

// Built on first use and kept for the program's life.
const PenWindowBitmaps& PenBitmaps();

// The marker's outline colour: the one colour of its top row.
inline constexpr TPixel kMarkerColor = 0xFF101010u;
