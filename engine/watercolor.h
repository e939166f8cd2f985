// The colour of the watercolour brush: at the start of a stroke it loads a
// blend of the colour under the pen and the brush colour (EFFECT), along the
// stroke it turns into the brush colour over a path length set by SPEED, and
// at every dab it leans toward a running colour of the surroundings sampled
// from the working copy (ENV). Each brush carries its own state, so a replay
// brush mixes exactly as the author's did.
#pragma once
#include <cstdint>

#include "engine/block.h"
#include "engine/px.h"

class TWatercolorModel {
 public:
  // Mean of the 11 x 11 pixels under the stroke's start, as
  // (A shl 24) or (R shl 16) or (G shl 8) or B.
  TPixel PickedColor = 0;
  // (0, 0): the loaded colour; (1, 0): the mix of the latest dab.
  TPX MixCanvas{2, 1};
  // Running colour of the surroundings, R, G, B.
  float EnvColor[3] = {0, 0, 0};

  // At the stroke's start (x, y) on the layer's own image (not its working
  // copy). Mode 3 layers are lightened toward white where transparent.
  void PickUp(const TBlockImage& layerImage, uint8_t layerMode, float x, float y,
              uint32_t brushColor, float effect);

  // Before each dab at (cx, cy) with radius r: rebuilds and returns the mix.
  // Runs for every dab, also off the canvas, because it advances EnvColor.
  TPixel Mix(const TBlockImage& flowImage, float cx, float cy, float r, float distance, float width,
             float speed, float env, uint32_t brushColor);

  // The share of the brush colour in the mix after this path length, 0..1.
  static float TurnFraction(float distance, float width, float speed);
  // The colour of the surroundings of a dab (the mean of four samples just
  // outside it, clamped into the working copy), R, G, B of 0..63.
  static void Surroundings(const TBlockImage& flowImage, float cx, float cy, float r, float out[3]);
  // How far EnvColor moves toward the surroundings at every dab.
  static float EnvStep(float env);
  // One channel of EnvColor after one dab with surroundings s, and after k
  // dabs with the same surroundings (in time independent of k).
  static float Toward(float c, float s, float step);
  static float TowardRepeatedly(float c, float s, float step, int64_t k);

  TPixel LoadColor() const { return MixCanvas.GetPixel(0, 0); }
  TPixel CurrentMix() const { return MixCanvas.GetPixel(1, 0); }

  // Parameters up to the largest recorded value (about 256) give blend
  // weights whose low byte is used, as peers compute them.
  static uint8_t EffectAlpha(float effect);
  static uint8_t EnvAlpha(float env);
};
