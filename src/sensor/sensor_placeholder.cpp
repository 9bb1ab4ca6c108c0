namespace sensor {}
