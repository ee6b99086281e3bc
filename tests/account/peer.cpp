// The client tests' loopback peer, for answers our own server never gives (damaged bodies).
#include "tests/online/scripted_peer.cpp"
