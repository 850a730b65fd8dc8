#version 450
// The cube turned 30 degrees about y and 20 about x, three units in front
// of the eye, in a 60-degree perspective with depth from 0.5 to 10.
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec3 n;
layout(location = 1) out vec2 t;
void main() {
    const float cy = 0.8660254, sy = 0.5, cx = 0.9396926, sx = 0.3420201;
    const mat3 ry = mat3(cy, 0.0, -sy, 0.0, 1.0, 0.0, sy, 0.0, cy);
    const mat3 rx = mat3(1.0, 0.0, 0.0, 0.0, cx, sx, 0.0, -sx, cx);
    const mat3 r = rx * ry;
    const vec3 p = r * pos + vec3(0.0, 0.0, 3.0);
    const float f = 1.7320508, near = 0.5, far = 10.0;
    gl_Position = vec4(p.x * f, p.y * f, (p.z - near) * far / (far - near), p.z);
    n = r * normal;
    t = uv;
}
