package org.merolin.shell;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.HashMap;
import java.util.Map;

/**
 * Hands the calls of a proxy to the native handler known by {@code id}. The
 * methods every object has are answered here, without a trip to native code.
 * Native code knows an interface's methods by their number in {@link
 * Methods}, so a call passes an int instead of a name to be read back.
 */
final class NativeInvocationHandler implements InvocationHandler {
  /** An interface's methods, numbered once for the life of the class. */
  private static final class Methods {
    private final Map<Method, Integer> numbers = new HashMap<>();
    private final Method[] methods;
    // What a method answers when the native side answers null: the zero of
    // a primitive return type instead of a NullPointerException.
    private final Object[] zeros;

    Methods(Class<?> iface) {
      methods = iface.getMethods();
      zeros = new Object[methods.length];
      for (int i = 0; i < methods.length; ++i) {
        numbers.put(methods[i], i);
        zeros[i] = zeroOf(methods[i].getReturnType());
      }
    }
  }

  private static final ClassValue<Methods> METHODS =
      new ClassValue<Methods>() {
        @Override
        protected Methods computeValue(Class<?> iface) {
          return new Methods(iface);
        }
      };

  private final long id;
  private final Class<?> iface;
  private final Methods methods;

  private NativeInvocationHandler(long id, Class<?> iface) {
    this.id = id;
    this.iface = iface;
    this.methods = METHODS.get(iface);
  }

  static Object newProxy(Class<?> iface, long id) {
    return Proxy.newProxyInstance(
        iface.getClassLoader(), new Class<?>[] {iface}, new NativeInvocationHandler(id, iface));
  }

  /**
   * The interface's methods in their numbering, as name and argument kinds
   * pairs: one letter per argument, the JNI letter of a primitive type, 's'
   * for String and 'L' for any other object.
   */
  static String[] describe(Class<?> iface) {
    Method[] all = METHODS.get(iface).methods;
    String[] description = new String[2 * all.length];
    for (int i = 0; i < all.length; ++i) {
      StringBuilder kinds = new StringBuilder();
      for (Class<?> type : all[i].getParameterTypes()) kinds.append(kindOf(type));
      description[2 * i] = all[i].getName();
      description[2 * i + 1] = kinds.toString();
    }
    return description;
  }

  @Override
  public Object invoke(Object proxy, Method method, Object[] args) {
    Integer number = methods.numbers.get(method);
    if (number == null) return objectMethod(proxy, method, args);
    Object result = invokeNative(id, number, args);
    return result != null ? result : methods.zeros[number];
  }

  // A proxy passes hashCode, equals and toString as the methods of Object,
  // never as its interface's.
  private Object objectMethod(Object proxy, Method method, Object[] args) {
    switch (method.getName()) {
      case "hashCode":
        return System.identityHashCode(proxy);
      case "equals":
        return proxy == args[0];
      case "toString":
        return "NativeProxy#" + id + "(" + iface.getName() + ")";
      default:
        throw new IllegalArgumentException(method + " is not a method of " + iface.getName());
    }
  }

  private static char kindOf(Class<?> type) {
    if (type == boolean.class) return 'Z';
    if (type == char.class) return 'C';
    if (type == byte.class) return 'B';
    if (type == short.class) return 'S';
    if (type == int.class) return 'I';
    if (type == long.class) return 'J';
    if (type == float.class) return 'F';
    if (type == double.class) return 'D';
    if (type == String.class) return 's';
    return 'L';
  }

  private static Object zeroOf(Class<?> type) {
    if (type == boolean.class) return false;
    if (type == char.class) return '\0';
    if (type == byte.class) return (byte) 0;
    if (type == short.class) return (short) 0;
    if (type == int.class) return 0;
    if (type == long.class) return 0L;
    if (type == float.class) return 0f;
    if (type == double.class) return 0d;
    return null; // void and objects
  }

  private static native Object invokeNative(long id, int method, Object[] args);
}
