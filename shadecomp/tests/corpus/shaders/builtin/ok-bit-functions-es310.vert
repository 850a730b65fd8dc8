#version 310 es
uniform highp int i;
void main() {
    int a = findMSB(i) + findLSB(i) + bitCount(i) + bitfieldExtract(i, 1, 2);
    uint c;
    uint s = uaddCarry(1u, 2u, c);
    gl_Position = vec4(float(a + int(s + c)));
}
