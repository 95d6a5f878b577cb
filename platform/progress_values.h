#pragma once
// The progress bar's values as the core sets and reads them, kept apart from what the control
// is given to draw. A range whose maximum does not exceed its minimum (a download under 1 KiB,
// or one whose size the server would not tell, has Max 0) is drawn as an empty, still bar:
// given as it is, Qt's bar would run an endless "busy" animation and Windows' control would
// divide by an empty range.

class ProgressValues {
 public:
  void SetMin(int value) {
    min_ = value;
    Coerce();
  }
  void SetMax(int value) {
    max_ = value;
    Coerce();
  }
  void SetPosition(int value) {
    position_ = value;
    Coerce();
  }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }

  // What the control is given.
  int DrawnMin() const { return HasRange() ? min_ : 0; }
  int DrawnMax() const { return HasRange() ? max_ : 1; }
  int DrawnPosition() const { return HasRange() ? position_ : 0; }

 private:
  bool HasRange() const { return max_ > min_; }
  // The position stays inside the range, as the Windows control keeps it.
  void Coerce() {
    if (position_ < min_)
      position_ = min_;
    else if (position_ > max_)
      position_ = max_;
  }

  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};
