namespace folivo {

// Compiles the widget tests' shared precompiled header; nothing else.

} // namespace folivo
