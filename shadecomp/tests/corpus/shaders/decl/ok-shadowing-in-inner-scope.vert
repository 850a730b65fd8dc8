#version 300 es
float a = 1.0;
void main() {
    float a = 2.0;
    {
        float a = 3.0;
    }
    gl_Position = vec4(a);
}
